// Text taken as the template tools' configuration file: read with
// operator>>, merged with a configuration, and the merged text read back.
// Invariants, for every input:
// - no line holds a byte the file cannot hold (NUL, or a carriage return in
//   a line the merger wrote rather than kept from the old text), and the
//   text ends with a whole line;
// - each key the configuration sets reads back with its new value or, when
//   the merger refused it, as the old text had it; and with its new value
//   whenever the file can hold it: a server type of letters and digits
//   starting with a letter (the reader takes no type holding "_") and a
//   value of bytes a line can hold;
// - proxy fields the configuration leaves empty read back empty, and no
//   server reads back that the configuration lacks.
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

// Bytes no line of the file can hold: a NUL ends the text for the shell
// and the C readers, a line feed or carriage return ends the line.
const std::string kLineBreakers("\0\n\r", 3);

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

KRAEzConfig readConfig(const std::string& text)
{
    KRAEzConfig config;
    std::istringstream in(text);
    in >> config;
    return config;
}

bool holdable(const std::string& value)
{
    return value.find_first_of(kLineBreakers) == std::string::npos;
}

// A name every reader of such files takes: ASCII letters and digits, a
// letter first.
bool plainName(const std::string& name)
{
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// A line the merger keeps stands in the old text as it was, or less its
// trailing blanks; every other line it wrote from the configuration.
void checkLines(const std::string& merged, const std::string& old)
{
    check(merged.find('\0') == std::string::npos, "merged text holds a NUL");
    check(merged.empty() || merged.back() == '\n', "merged text ends inside a line");
    std::istringstream lines(merged);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find('\r') != std::string::npos)
            check(old.find(line) != std::string::npos, "a written line holds a carriage return");
    }
}

// One proxy field read back: the new value, or the old one where the merger
// refused it; empty where the configuration leaves it empty.
void checkField(const std::string& back, const std::string& wanted, const std::string& old,
                const char* what)
{
    if (wanted.empty()) {
        check(back.empty(), what);
        return;
    }
    check(back == wanted || (back == old && !holdable(wanted)), what);
}

void checkServers(const KRAEzConfig& back, const KRAEzConfig& config, const KRAEzConfig& fromOld)
{
    for (const auto& server : back.servers)
        check(config.servers.count(server.first) == 1, "a server read back that was not set");
    for (const auto& server : config.servers) {
        auto read = back.servers.find(server.first);
        bool written = read != back.servers.end() && read->second == server.second;
        if (plainName(server.first) && holdable(server.second)) {
            check(written, "a server the file can hold was not read back");
            continue;
        }
        // Refused: the old lines of the key stay, so it reads as before.
        auto before = fromOld.servers.find(server.first);
        bool asBefore = (read == back.servers.end()) == (before == fromOld.servers.end()) &&
                        (read == back.servers.end() || read->second == before->second);
        check(written || asBefore, "a server read back changed");
    }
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

    KRAEzConfig fromOld = readConfig(old);
    std::istringstream in(old);
    KRAEzConfigMerger merger;
    merger.merge(in, config);
    std::ostringstream out;
    out << merger;
    std::string merged = out.str();

    checkLines(merged, old);
    KRAEzConfig back = readConfig(merged);
    checkServers(back, config, fromOld);
    // Empty proxy fields are not written: whatever the old text held stays
    // dropped, so they read back empty.
    checkField(back.httpProxy, config.httpProxy, fromOld.httpProxy, "proxy not read back");
    checkField(back.httpProxyUser, config.httpProxyUser, fromOld.httpProxyUser,
               "proxy user not read back");
    checkField(back.httpProxyPassword, config.httpProxyPassword, fromOld.httpProxyPassword,
               "proxy password not read back");
    return 0;
}
