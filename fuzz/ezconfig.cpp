// Text taken as the template tools' configuration file: read with
// operator>>, merged with a configuration, and the merged text read back.
// Invariants: nothing crashes or leaks, and for every configuration whose
// server types hold no "_" and whose values fit one line, reading the
// merged text gives back its servers and proxy fields.
//
// Input: up to the first NUL (or all), the old text; after it, lines of
// the new configuration: "type=address" servers, and lines starting with
// "P", "U" or "W" for the proxy address, user and password.
#include "FuzzSupport.h"
#include "lib/clients-content/KRAEzConfig.h"
#include "lib/clients-content/KRAEzConfigMerger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using kfuzz::check;

KRAEzConfig configFrom(const std::string& text)
{
    KRAEzConfig config;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        std::string rest = line.substr(1);
        switch (line[0]) {
        case 'P': config.httpProxy = rest; break;
        case 'U': config.httpProxyUser = rest; break;
        case 'W': config.httpProxyPassword = rest; break;
        default: {
            size_t equals = line.find('=');
            if (equals != std::string::npos)
                config.servers[line.substr(0, equals)] = line.substr(equals + 1);
        }
        }
    }
    return config;
}

bool shellName(const std::string& name)
{
    if (name.empty() || !(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name) {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    }
    return true;
}

// Values the merger writes and the reader takes back whole: one line, and
// no leading or trailing blanks, which the line reader trims.
bool readable(const std::string& value)
{
    return value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

bool checkable(const KRAEzConfig& config)
{
    for (const auto& server : config.servers) {
        if (server.first.find('_') != std::string::npos || !shellName(server.first + "_SERVER") ||
            !readable(server.second))
            return false;
    }
    return readable(config.httpProxy) && readable(config.httpProxyUser) &&
           readable(config.httpProxyPassword);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string old = input.substr(0, split);
    KRAEzConfig config =
        configFrom(split == std::string::npos ? std::string() : input.substr(split + 1));

    KRAEzConfig fromOld;
    std::istringstream oldIn(old);
    oldIn >> fromOld;

    std::istringstream in(old);
    KRAEzConfigMerger merger;
    merger.merge(in, config);
    std::ostringstream out;
    out << merger;

    if (!checkable(config))
        return 0;
    KRAEzConfig back;
    std::istringstream mergedIn(out.str());
    mergedIn >> back;
    check(back.servers == config.servers, "servers not read back");
    // Empty proxy fields are not written: whatever the old text held stays
    // dropped, so they read back empty.
    check(back.httpProxy == config.httpProxy, "proxy not read back");
    check(back.httpProxyUser == config.httpProxyUser, "proxy user not read back");
    check(back.httpProxyPassword == config.httpProxyPassword, "proxy password not read back");
    return 0;
}
