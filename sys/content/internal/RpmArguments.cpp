#include "sys/content/internal/RpmArguments.h"

namespace krasys_content {

bool rpmFileArgument(const std::string& path, bool macroText, std::string& argument)
{
    // A pattern's matches are read as macro text after they are found, so
    // no escape reaches them; braces rpm expands even without a wildcard.
    if (path.find_first_of("*?[{") != std::string::npos ||
        (macroText && path.find('~') != std::string::npos && path.find('%') != std::string::npos))
        return false;
    argument.clear();
    for (char c : path) {
        if (c == '%' && macroText)
            argument += '%';
        else if (c == '\'' || c == '"' || c == '\\')
            argument += '\\';
        argument += c;
    }
    return true;
}

} // namespace krasys_content
