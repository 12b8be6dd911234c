/*
 * Reads and rewrites the shell-variable configuration text one line at a time. Each line comes
 * through a LineBuffer and readStringFromStream, and parseLine decides whether it is an
 * assignment. merge first turns the configuration into pending values keyed by variable name. It
 * then copies the old text, replacing the line of each pending key and erasing that key, and
 * appends whatever is still pending. operator>> walks the same lines the other way and fills a
 * KRAEzConfig.
 */
#include "lib/clients-content/KRAEzConfigMerger.h"

#include "common/Conversions.h"
#include "common/Logger.h"
#include "lib/clients-content/KRAEzConfig.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

// E.g. server type ftp gives the variable ftp_SERVER.
const char* const TAG_SERVER = "SERVER";
const char* const TAG_HTTP_PROXY = "HTTP_PROXY";
const char* const TAG_HTTP_PROXY_USER = "HTTP_PROXY_USER";
const char* const TAG_HTTP_PROXY_PASSWORD = "HTTP_PROXY_PASSWORD";

namespace {

// The line buffer of one read, freed at the end of its scope.
class LineBuffer {
public:
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { free(m_buffer); }

    // The next line; false at the end of input.
    bool next(std::istream& in, std::string* line)
    {
        // The buffer is kept between calls, so it is reallocated only when a longer line comes.
        int length = readStringFromStream(in, &m_buffer, &m_capacity);
        if (length < 0)
            return false;
        // The returned length is used, not the terminator, so bytes after a NUL inside the line
        // are kept.
        line->assign(m_buffer, static_cast<size_t>(length));
        return true;
    }

private:
    char* m_buffer = nullptr;
    int m_capacity = 0;
};

// One classified line: an assignment gives its name and value.
struct ParsedLine {
    bool assignment = false;
    std::string name;
    std::string value;
};

ParsedLine parseLine(const std::string& line)
{
    ParsedLine parsed;
    std::string copy = line; // parsed in place
    char* name = nullptr;
    char* value = nullptr;
    // A return of 0 marks an assignment, and the result then holds its own copies of name and
    // value.
    if (parseBashStr(&copy[0], &name, &value, nullptr, nullptr) == 0) {
        parsed.assignment = true;
        parsed.name = name;
        parsed.value = value;
    }
    return parsed;
}

bool isShellName(const std::string& name)
{
    // E.g. the server type my-repo gives my-repo_SERVER, which fails on the hyphen.
    if (name.empty() || !(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name) {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    }
    return true;
}

// A line break or NUL would end the value's line early in the file.
bool fitsOneLine(const std::string& value)
{
    // The length 3 is given so that the NUL belongs to the set; a plain literal would end before
    // it.
    return value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

bool isPlainValue(const std::string& value)
{
    // An empty value passes, so an empty server address is written unquoted as ftp_SERVER=.
    for (char c : value) {
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("@%+=:,./_~-", c))
            return false;
    }
    return true;
}

std::string withoutTrailingBlanks(const std::string& line)
{
    size_t end = line.size();
    // isspace also matches a carriage return, so a CRLF line loses its \r too.
    while (end > 0 && isspace(static_cast<unsigned char>(line[end - 1])))
        --end;
    return line.substr(0, end);
}

// The keys that a merge writes, with their values, and the keys it refuses
// to write, whose old lines then stay.
struct NewValues {
    std::map<std::string, std::string> values;
    std::set<std::string> refused;

    // Values are never logged: the password is one of them.
    void add(const std::string& key, const std::string& value)
    {
        if (!isShellName(key)) {
            debug(KRA_LOG_WARNING, "template tools configuration: a server type that does not "
                                   "make a shell variable name was not written");
            refused.insert(key);
        } else if (!fitsOneLine(value)) {
            debug(KRA_LOG_WARNING,
                  "template tools configuration: the value of %s holds a line break and "
                  "was not written",
                  key.c_str());
            refused.insert(key);
        } else {
            values[key] = value;
        }
    }
};

NewValues newValues(const KRAEzConfig& config)
{
    NewValues result;
    // The entries refer to the configuration's own strings, so no extra copy of the password is
    // made here.
    const struct {
        const char* key;
        const std::string& value;
    } proxy[] = {{TAG_HTTP_PROXY, config.httpProxy},
                 {TAG_HTTP_PROXY_USER, config.httpProxyUser},
                 {TAG_HTTP_PROXY_PASSWORD, config.httpProxyPassword}};
    for (const auto& field : proxy) {
        // An empty proxy field is not pending, so merge drops its old line and the key leaves the
        // file.
        if (!field.value.empty())
            result.add(field.key, field.value);
    }
    for (const auto& server : config.servers)
        result.add(server.first + "_" + TAG_SERVER, server.second);
    return result;
}

} // namespace

KRAEzConfigMerger& KRAEzConfigMerger::merge(std::istream& in, const KRAEzConfig& config)
{
    NewValues pending = newValues(config);
    LineBuffer buffer;
    std::string line;
    while (buffer.next(in, &line)) {
        ParsedLine parsed = parseLine(line);
        if (!parsed.assignment) {
            m_text += withoutTrailingBlanks(line) + "\n";
            continue;
        }
        auto value = pending.values.find(parsed.name);
        // Erasing the key means a later line of the same name finds nothing pending and is
        // dropped.
        if (value != pending.values.end()) {
            m_text += mergeParamValue(value->first, value->second) + "\n";
            pending.values.erase(value);
        } else if (pending.refused.count(parsed.name)) {
            m_text += line + "\n";
        }
    }
    // Keys come in std::map order, so e.g. HTTP_PROXY is written before ftp_SERVER, because
    // uppercase bytes sort first.
    for (const auto& value : pending.values)
        m_text += mergeParamValue(value.first, value.second) + "\n";
    return *this;
}

std::string KRAEzConfigMerger::mergeParamValue(const std::string& key,
                                               const std::string& value) const
{
    if (isPlainValue(value))
        return key + "=" + value;
    std::string quoted = key + "=\"";
    for (char c : value) {
        // The NUL test is needed because strchr also finds the terminator when asked for '\0'.
        // E.g. key P with value a"b$c becomes P="a\"b\$c".
        if (strchr("\\\"$`", c) && c != '\0')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::ostream& operator<<(std::ostream& out, const KRAEzConfigMerger& merger)
{
    return out << merger.text();
}

std::istream& operator>>(std::istream& in, KRAEzConfig& config)
{
    const std::string serverSuffix = TAG_SERVER;
    LineBuffer buffer;
    std::string line;
    while (buffer.next(in, &line)) {
        ParsedLine parsed = parseLine(line);
        if (!parsed.assignment)
            continue;
        // Proxy keys are assigned, so the last line of each wins, while a server insert keeps the
        // first.
        if (parsed.name == TAG_HTTP_PROXY) {
            config.httpProxy = parsed.value;
        } else if (parsed.name == TAG_HTTP_PROXY_USER) {
            config.httpProxyUser = parsed.value;
        } else if (parsed.name == TAG_HTTP_PROXY_PASSWORD) {
            config.httpProxyPassword = parsed.value;
        } else {
            size_t split = parsed.name.find('_');
            // The type ends at the first underscore: ftp_SERVER gives ftp, but my_repo_SERVER
            // compares repo_SERVER with SERVER and is skipped.
            if (split != std::string::npos &&
                parsed.name.compare(split + 1, std::string::npos, serverSuffix) == 0)
                config.servers.insert(std::make_pair(parsed.name.substr(0, split), parsed.value));
        }
    }
    return in;
}

int readStringFromStream(std::istream& in, char** buffer, int* capacity)
{
    std::string line;
    // getline still returns a last line that lacks its newline; it fails when nothing is left to
    // read or the stream is in error.
    if (!std::getline(in, line))
        return -1;
    size_t needed = line.size() + 1;
    if (needed > static_cast<size_t>(INT_MAX))
        return -1;
    if (*capacity < 0 || static_cast<size_t>(*capacity) < needed) {
        // realloc of a null buffer allocates; when it fails, the old block stays valid and the
        // caller's pointer and capacity are untouched.
        char* grown = static_cast<char*>(realloc(*buffer, needed));
        if (!grown)
            return -1;
        *buffer = grown;
        *capacity = static_cast<int>(needed);
    }
    memcpy(*buffer, line.data(), needed); // the string's terminating NUL too
    return static_cast<int>(line.size());
}
