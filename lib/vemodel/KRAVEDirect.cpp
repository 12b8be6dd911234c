#include "lib/vemodel/KRAVEDirect.h"

#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "lib/vemodel/KRADirectVEConfigPacker.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <sstream>
#include <unordered_set>
#include <vector>

const char KRAVEDirect::kAgentPrefix[] = "#<agent>: ";

namespace {

constexpr size_t kPrefixLength = sizeof(KRAVEDirect::kAgentPrefix) - 1;

bool isAgentComment(const std::string& line)
{
    return line.compare(0, kPrefixLength, KRAVEDirect::kAgentPrefix) == 0;
}

bool isIdentifierChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A name the shell takes as a variable: [A-Za-z_][A-Za-z0-9_]*.
bool isShellName(const char* name)
{
    if (*name == '\0' || (*name >= '0' && *name <= '9'))
        return false;
    for (; *name; ++name) {
        if (!isIdentifierChar(*name))
            return false;
    }
    return true;
}

// The identifier placeholder at value[i] ("$VEID" not followed by a name
// character, or "${VEID}"), which the platform expands; its length or 0.
size_t placeholderAt(const std::string& value, size_t i)
{
    if (value.compare(i, 7, "${VEID}") == 0)
        return 7;
    if (value.compare(i, 5, "$VEID") == 0 &&
        (i + 5 == value.size() || !isIdentifierChar(value[i + 5])))
        return 5;
    return 0;
}

// A new or changed value between double quotes: it reads back as the same
// text and expands nothing but the identifier placeholders.
std::string quoteNew(const std::string& value)
{
    std::string out = "\"";
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        size_t placeholder = c == '$' ? placeholderAt(value, i) : 0;
        if (placeholder != 0) {
            out.append(value, i, placeholder);
            i += placeholder - 1;
            continue;
        }
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A value equal to what its line held, from that line's own text: a quoted
// value as written; an unquoted one moved into double quotes with the same
// meaning (its escapes of characters that are plain inside double quotes
// dropped, a double quote escaped).
std::string quoteUnchanged(const std::string& raw)
{
    if (raw.size() >= 2 && raw.front() == '"')
        return raw;
    std::string out = "\"";
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\' && i + 1 == raw.size())
            break; // a backslash escaping nothing reads as nothing
        if (c == '\\') {
            char next = raw[++i];
            if (next == '$' || next == '`' || next == '"' || next == '\\')
                out += '\\';
            out += next;
        } else if (c == '"') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool holdsLineBreak(const std::string& value)
{
    return value.find_first_of("\r\n") != std::string::npos;
}

int refuseLineBreak(const char* name)
{
    setErrorMessage("the value of %s holds a line break", name);
    return -1;
}

// One parsed line of the previous file.
struct ParsedLine {
    int result;
    std::string name;
    std::string value;
    int valueStart;
    int valueEnd;
};

ParsedLine parseLine(const std::string& line)
{
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    char* name = nullptr;
    char* value = nullptr;
    ParsedLine parsed{-1, {}, {}, -1, -1};
    parsed.result =
        parseBashStr(buffer.data(), &name, &value, &parsed.valueStart, &parsed.valueEnd);
    if (parsed.result == 0) {
        parsed.name = name;
        parsed.value = value;
    }
    return parsed;
}

} // namespace

int KRAVEDirect::readStringFromStream(std::istream& in, char** buffer, int* capacity)
{
    std::string line;
    if (!std::getline(in, line))
        return -1;
    if (line.size() + 1 > size_t(INT32_MAX))
        return -1;
    int need = static_cast<int>(line.size() + 1);
    if (*capacity < need) {
        auto* grown = static_cast<char*>(std::realloc(*buffer, size_t(need)));
        if (grown == nullptr)
            return -1;
        *buffer = grown;
        *capacity = need;
    }
    std::memcpy(*buffer, line.c_str(), size_t(need));
    return need - 1;
}

int KRAVEDirect::parseConfigFromStream(KRAConfigEntry& entry, KRADirectConfigPacker& packer,
                                       std::istream& in)
{
    std::string comment;
    bool commented = false;
    char* buffer = nullptr;
    int capacity = 0;
    while (readStringFromStream(in, &buffer, &capacity) != -1) {
        if (std::strncmp(buffer, kAgentPrefix, kPrefixLength) == 0) {
            // The pieces are joined with the newlines the writer cut them
            // at, so a comment of several lines reads back as written.
            if (commented)
                comment += '\n';
            comment += buffer + kPrefixLength;
            commented = true;
        }
        char* name = nullptr;
        char* value = nullptr;
        if (parseBashStr(buffer, &name, &value, nullptr, nullptr) == 0)
            packer.setParameter(name, value);
    }
    std::free(buffer);
    strip_spaces(comment);
    if (!comment.empty())
        packer.setKRAComment(comment.c_str());
    int offset = packer.finish();
    if (offset == -1)
        return -1;
    packer.freeOld(entry.offset);
    entry.offset = offset;
    entry.mtime.counter = static_cast<int32_t>(static_cast<uint32_t>(entry.mtime.counter) + 1);
    return 0;
}

int KRAVEDirect::serializeConfigToStream(KRADirectConfigPacker& packer, std::iostream& out,
                                         std::istream* old, bool /*flag*/)
{
    std::string comment;
    if (packer.getKRAComment(comment) == 0) {
        for (size_t start = 0;;) {
            size_t newline = comment.find('\n', start);
            out << kAgentPrefix
                << comment.substr(start, newline == std::string::npos ? std::string::npos
                                                                      : newline - start)
                << '\n';
            if (newline == std::string::npos)
                break;
            start = newline + 1;
        }
        if (!out)
            return -1;
    }

    std::unordered_set<std::string> written;
    std::string line;
    while (old != nullptr && *old && std::getline(*old, line)) {
        if (isAgentComment(line))
            continue;
        ParsedLine parsed = parseLine(line);
        std::string value;
        if (parsed.result == 0 && packer.getParameter(parsed.name.c_str(), value) == 0) {
            written.insert(packer.keyOf(parsed.name.c_str()));
            if (value.empty())
                continue;
            // An unchanged value keeps its line's text; only a new one
            // could bring a line break in.
            bool unchanged = value == parsed.value;
            if (!unchanged && holdsLineBreak(value))
                return refuseLineBreak(parsed.name.c_str());
            size_t start = size_t(parsed.valueStart);
            size_t length = size_t(parsed.valueEnd - parsed.valueStart + 1);
            // An unquoted value at the end of the line: white space the
            // reader trimmed (a carriage return of a CRLF file) is not part
            // of it and stays after the closing quote.
            if (line[start] != '"' && start + length == std::strlen(line.c_str())) {
                while (length > 0 &&
                       std::isspace(static_cast<unsigned char>(line[start + length - 1])))
                    --length;
            }
            std::string text =
                unchanged ? quoteUnchanged(line.substr(start, length)) : quoteNew(value);
            line.replace(start, length, text);
        }
        out << line << '\n';
        if (!out)
            return -1;
    }

    for (auto it = packer.begin(); it != packer.end(); ++it) {
        const char* name = *it;
        std::string value;
        if (written.count(packer.keyOf(name)) != 0 || packer.getParameter(name, value) != 0 ||
            value.empty())
            continue;
        if (!isShellName(name)) {
            debug(KRA_LOG_WARNING, "configuration key \"%s\" is not a shell name; not written",
                  name);
            continue;
        }
        if (holdsLineBreak(value))
            return refuseLineBreak(name);
        out << name << '=' << quoteNew(value) << '\n';
        if (!out)
            return -1;
    }
    return 0;
}

std::string KRAVEDirect::convertConfigToRaw(const KRAVEConfig& config)
{
    KRADirectVEConfigPacker packer(config, nullptr);
    std::stringstream text(std::ios::in | std::ios::out);
    if (serializeConfigToStream(packer, text, nullptr, false) != 0)
        return std::string();
    return text.str();
}

KRAVEConfig* KRAVEDirect::convertConfigFromRaw(const std::string& text, const KRAVOC* voc)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    if (!bufs)
        return nullptr;
    KRADirectVEConfigPacker packer(bufs.get(), voc);
    KRAConfigEntry entry;
    std::istringstream in(text);
    if (parseConfigFromStream(entry, packer, in) != 0)
        return nullptr;
    return new (std::nothrow) KRAVEConfig(nullptr, bufs.get(), entry.offset);
}
