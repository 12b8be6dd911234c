#include "sys/services/FWConfig.h"

#include "sys/internal/ConfinedPaths.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEFm.h"
#include "sys/services/internal/RuleTexts.h"

#include "common/Logger.h"
#include "common/internal/CLocale.h"
#include "common/internal/FileReplace.h"
#include "common/internal/UniqueHandle.h"
#include "lib/vemodel/KRAVECore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace {

// A line of the file holds at most this many characters.
const int kLineLimit = 1023;
// The whole file is read before it is parsed; a VE cannot make the agent
// hold more than this.
const int kFileLimit = 16 << 20;

bool isOneOf(const std::string& word, std::initializer_list<const char*> known)
{
    for (const char* candidate : known)
        if (word == candidate)
            return true;
    return false;
}

const char* skipBlanks(const char* text)
{
    while (*text && isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// A decimal int at text (blanks before it skipped); *end after it.
bool scanInt(const char* text, int& value, const char** end)
{
    text = skipBlanks(text);
    char* after = nullptr;
    errno = 0;
    long number = strtol(text, &after, 10);
    if (after == text || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    *end = after;
    return true;
}

// The rest of the line after the blanks; at least one character.
bool scanText(const char* text, std::string& value)
{
    text = skipBlanks(text);
    if (!*text)
        return false;
    value = text;
    return true;
}

// The text up to the first "/" is the address, the word after it the mask.
bool scanAddress(const char* text, FWNetAddress& address)
{
    text = skipBlanks(text);
    size_t length = strcspn(text, "/");
    if (length == 0)
        return false;
    address.address.assign(text, length);
    if (text[length] == '/') {
        const char* mask = text + length + 1;
        size_t word = strcspn(mask, " \t\n\v\f\r");
        if (word > 0)
            address.mask.assign(mask, word);
    }
    return true;
}

// "first" or "first:last".
bool scanPorts(const char* text, FWPortRange& ports)
{
    const char* end = nullptr;
    if (!scanInt(text, ports.first, &end))
        return false;
    int last = 0;
    if (*end == ':' && scanInt(end + 1, last, &end))
        ports.last = last;
    return true;
}

// The keywords in the order a line is matched against them: each is
// compared over its own length only, so "%namexyz" is a name line.
enum class Value { Text, Address, Int, Ports };
struct Keyword {
    const char* word;
    Value kind;
    std::string FWRule::*text;
    FWNetAddress FWRule::*address;
    FWPortRange FWRule::*ports;
};
const Keyword kKeywords[] = {
    {"%name", Value::Text, &FWRule::name, nullptr, nullptr},
    {"%chain", Value::Text, &FWRule::chain, nullptr, nullptr},
    {"%policy", Value::Text, &FWRule::policy, nullptr, nullptr},
    {"%protocol", Value::Text, &FWRule::protocol, nullptr, nullptr},
    {"%iniface", Value::Text, &FWRule::inputInterface, nullptr, nullptr},
    {"%outiface", Value::Text, &FWRule::outputInterface, nullptr, nullptr},
    {"%srcaddr", Value::Address, nullptr, &FWRule::sourceAddress, nullptr},
    {"%dstaddr", Value::Address, nullptr, &FWRule::destinationAddress, nullptr},
    {"%allowed", Value::Int, nullptr, nullptr, nullptr},
    {"%srcport", Value::Ports, nullptr, nullptr, &FWRule::sourcePorts},
    {"%dstport", Value::Ports, nullptr, nullptr, &FWRule::destinationPorts},
};

// False when the value of a known keyword does not scan; unknown "%" lines pass.
bool scanLine(const char* line, FWRule& rule)
{
    for (const Keyword& keyword : kKeywords) {
        size_t length = strlen(keyword.word);
        if (strncmp(line, keyword.word, length) != 0)
            continue;
        const char* value = line + length;
        const char* end = nullptr;
        switch (keyword.kind) {
        case Value::Text: return scanText(value, rule.*keyword.text);
        case Value::Address: return scanAddress(value, rule.*keyword.address);
        case Value::Int: return scanInt(value, rule.allowed, &end);
        case Value::Ports: return scanPorts(value, rule.*keyword.ports);
        }
    }
    return true;
}

// The next line; a line over the limit marks the stream bad, since the
// rest of it would be read as a line of its own.
bool readLine(std::istream& in, char (&line)[kLineLimit + 1])
{
    if (in.getline(line, sizeof(line)))
        return true;
    if (in.gcount() == kLineLimit && !in.eof())
        in.setstate(std::ios::badbit);
    return false;
}

void writeAddress(std::ostream& out, const char* keyword, const FWNetAddress& address)
{
    if (address.address.empty())
        return;
    out << keyword << ' ' << address.address;
    if (!address.mask.empty())
        out << '/' << address.mask;
    out << '\n';
}

void writePorts(std::ostream& out, const char* keyword, const FWPortRange& ports)
{
    if (ports.first == -1)
        return;
    out << keyword << ' ' << ports.first;
    if (ports.last != -1)
        out << ':' << ports.last;
    out << '\n';
}

void writeText(std::ostream& out, const char* keyword, const std::string& value)
{
    if (!value.empty())
        out << keyword << ' ' << value << '\n';
}

} // namespace

bool FWRule::isValid() const
{
    return isOneOf(chain, {"KR_INPUT", "KR_OUTPUT", "KR_FORWARD"}) &&
           isOneOf(protocol, {"tcp", "udp"}) && isOneOf(policy, {"ACCEPT", "DROP", "REJECT"}) &&
           allowed != -1;
}

bool operator==(const FWRule& a, const FWRule& b)
{
    return a.name == b.name && a.protocol == b.protocol && a.chain == b.chain &&
           a.policy == b.policy && a.inputInterface == b.inputInterface &&
           a.outputInterface == b.outputInterface && a.destinationAddress == b.destinationAddress &&
           a.sourceAddress == b.sourceAddress && a.destinationPorts == b.destinationPorts &&
           a.sourcePorts == b.sourcePorts;
}

std::ostream& operator<<(std::ostream& out, const FWRule& rule)
{
    // The VE's tools read the numbers as the C locale writes them.
    const kracommon_locale::ClassicNumbers classic(out);
    // A line feed would end a value's line early and what follows would read
    // as lines of their own: such a rule is not written at all. A carriage
    // return stays inside its line for the reader, so the rules of a file
    // with CRLF line ends are written back as they were read.
    auto texts = krasys_services::ruleTexts(rule);
    if (std::any_of(texts.begin(), texts.end(), [](const std::string* text) {
            return text->find('\n') != std::string::npos;
        })) {
        out.setstate(std::ios::failbit);
        return out;
    }
    out << "%chain " << rule.chain << '\n'
        << "%allowed " << rule.allowed << '\n'
        << "%protocol " << rule.protocol << '\n'
        << "%policy " << rule.policy << '\n';
    writeText(out, "%name", rule.name);
    writeText(out, "%iniface", rule.inputInterface);
    writeText(out, "%outiface", rule.outputInterface);
    writeAddress(out, "%srcaddr", rule.sourceAddress);
    writeAddress(out, "%dstaddr", rule.destinationAddress);
    writePorts(out, "%srcport", rule.sourcePorts);
    writePorts(out, "%dstport", rule.destinationPorts);
    return out << '\n';
}

// Each read starts from a new rule, so a field a block leaves out never
// keeps the value of the block before it.
std::istream& operator>>(std::istream& in, FWRule& rule)
{
    char line[kLineLimit + 1];
    do {
        if (!readLine(in, line))
            return in;
    } while (line[0] != '%');
    rule = FWRule();
    bool scanned = true;
    while (scanned && line[0] == '%') {
        scanned = scanLine(line, rule);
        if (scanned && !readLine(in, line))
            break;
    }
    if (in.bad())
        return in;
    in.clear(rule.isValid() ? std::ios::goodbit : std::ios::failbit);
    return in;
}

int FWConfig::getFWMConfPath(std::string& path)
{
    if (VEFm::mkdir(m_ve, krasys_paths::kVEFirewallDir, 0755) != 0 && errno != EEXIST)
        return -1;
    path = krasys_paths::kVEFirewallRules;
    return 0;
}

int FWConfig::checkOut()
{
    std::string path;
    if (getFWMConfPath(path) != 0)
        return -3;
    std::string text;
    if (VEFm::file2str(m_ve, path.c_str(), text, kFileLimit) != 0) {
        if (errno != ENOENT)
            return -11;
        int cause = errno;
        debug(1, "Can't open the config file %s: errno = %d, message: %s \n", path.c_str(), cause,
              strerror(cause));
        return 0;
    }
    std::istringstream in(text);
    FWRule rule;
    while (in >> rule)
        m_rules.push_back(rule);
    if (in.eof() && !in.bad())
        return 0;
    debug(0, "Error parsing firewall config for veid %d. Saving, what's possible.", m_ve.veid());
    // The original stays beside the rewritten file: what could not be read
    // is kept for whoever wrote it.
    if (VEFm::rename(m_ve, path.c_str(), krasys_paths::kVEFirewallRulesBad) == 0)
        checkIn();
    return -11;
}

int FWConfig::checkIn()
{
    std::string path;
    if (getFWMConfPath(path) != 0)
        return -3;
    const char* root = m_ve.getVERoot();
    std::string name;
    kracommon_files::UniqueFd directory(
        root && *root ? krasys_confined::openParentInRoot(root, path.c_str(), &name) : -1);
    struct stat old;
    bool refused = directory.get() < 0 ||
                   (fstatat(directory.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISREG(old.st_mode));
    // The directory's descriptor stands for the VE's "/etc/": the new file
    // is made and renamed inside it, whatever links the VE holds.
    std::string target = krasys_paths::kSelfFdDir + std::to_string(directory.get()) + "/" + name;
    if (refused || kracommon_files::replaceFile(
                       target,
                       [this](std::iostream& out) {
                           for (const FWRule& rule : m_rules)
                               out << rule;
                           return bool(out);
                       },
                       0644) != 0) {
        debug(1, "Can't open the config file %s\n", path.c_str());
        return -12;
    }
    return 0;
}

int FWConfig::seek(const FWRule& rule)
{
    for (size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i] == rule) {
            m_cursor = i;
            return 0;
        }
    }
    return -1;
}

int FWConfig::set(const FWRule& rule)
{
    if (seek(rule) == 0) {
        m_rules[m_cursor].allowed = rule.allowed;
        return 0;
    }
    if (!krasys_services::isStorableRule(rule))
        return -9;
    m_rules.push_back(rule);
    return 0;
}

int FWConfig::del(const FWRule& rule)
{
    if (seek(rule) != 0)
        return -10;
    m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(m_cursor));
    return 0;
}

int FWConfig::clear()
{
    m_rules.clear();
    m_cursor = 0;
    return 0;
}
