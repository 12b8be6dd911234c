/*
 * Formats a template or distribution as name, separator and version, and splits distribution text
 * back into a name and a version.
 */
#include "lib/vemodel/KRATemplate.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cctype>
#include <cstring>

using namespace kralib_vm;

std::string KRATemplate::join(char separator) const
{
    if (name == nullptr)
        return std::string();
    if (version == nullptr || *version == '\0')
        return name;
    return std::string(name) + separator + version;
}

int KRADistribution::fromString(const std::string& text, std::string* name, std::string* version)
{
    // "centos-7" gives centos and 7. "my-app" and "x-" stay whole names, because no digit follows
    // their last dash.
    size_t p = text.rfind('-');
    if (p != std::string::npos && p + 1 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[p + 1]))) {
        *name = text.substr(0, p);
        *version = text.substr(p + 1);
    } else {
        *name = text;
        version->clear();
    }
    return 0;
}
