/*
 * Turns values into ssh configuration words. configWord escapes and decides on quoting in one
 * pass, configPath first doubles "%" so that ssh's token expansion gives back the literal path,
 * and knownHostsOption builds on configPath.
 */
#include "connection/internal/SshConfigWords.h"

#include <cctype>

namespace kraconnection_ssh {

std::string configWord(const std::string& value)
{
    std::string word;
    bool quoted = false;
    for (char c : value) {
        if (c == '"' || c == '\\')
            word += '\\';
        // One special character anywhere quotes the whole word; for example, my file becomes "my
        // file" and a"b becomes "a\"b".
        quoted =
            quoted || isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '\\';
        word += c;
    }
    return quoted ? '"' + word + '"' : word;
}

std::string configPath(const std::string& path)
{
    std::string kept;
    for (char c : path) {
        // For example, /tmp/%h becomes /tmp/%%h before it is quoted.
        if (c == '%')
            kept += '%';
        kept += c;
    }
    return configWord(kept);
}

std::string knownHostsOption(const std::string& path)
{
    return "UserKnownHostsFile=" + configPath(path);
}

} // namespace kraconnection_ssh
