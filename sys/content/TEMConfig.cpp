/*
 * Reads a template version's configuration text line by line through a small state machine,
 * validates it, and writes a record back in the same layout. parse hands each line to
 * setConfParameter with the current state. Lines starting with "%" switch sections through
 * setSection. The actions section can move into a continued RPMS_FIRST list, or into a function
 * body whose braces are counted in m_braces and whose text goes to the string m_filling selects.
 * endBody closes an open body at each new section and at end of input. set reads the stored file,
 * keeps its fixed fields and removed lists, checks the merged record and replaces the file with
 * construct's text.
 */
#include "sys/content/TEMConfig.h"

#include "sys/content/internal/TemplateTools.h"
#include "sys/internal/FileChanges.h"

#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "common/FileUtils.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

// Parser states: the sections' own, and three of the parser.
enum State {
    kNoSection = 0,
    kName = 3,
    kDescription = 4,
    kCached = 5,
    kCompatibleSets = 6,
    kRequiredSets = 7,
    kBasedir = 8,
    kBaseVersion = 9,
    kVersion = 10,
    kPackageManager = 11,
    kActions = 12,
    // The last two are parser states with no keyword; kNoSection makes lines be ignored.
    kFirstContinued = 13,
    kFunctionBody = 14,
};

const struct {
    const char* keyword;
    int state;
} Map_ConfigTypes_Array[] = {
    {"name", kName},
    {"description", kDescription},
    {"cached", kCached},
    {"compatible_sets", kCompatibleSets},
    {"required_sets", kRequiredSets},
    {"basedir", kBasedir},
    {"base_version", kBaseVersion},
    {"version", kVersion},
    {"package_manager", kPackageManager},
    {"actions", kActions},
};

// Built once, on the first call, from the keyword table; later calls share the same map.
const std::unordered_map<std::string, int>& ConfigTypes()
{
    static const std::unordered_map<std::string, int> types = [] {
        std::unordered_map<std::string, int> table;
        for (const auto& row : Map_ConfigTypes_Array)
            table[row.keyword] = row.state;
        return table;
    }();
    return types;
}

const char kWhite[] = " \t\n\r\f\v";
// The mark used when a version section or a path names none.
const char kEmptyMark[] = "00000000";
const char kFirstKeyword[] = "RPMS_FIRST";
const char kPreinstallHeader[] = "function preinstall_actions()";
const char kPostinstallHeader[] = "function postinstall_actions()";
// A line starting with this prefix is read as a disabled package, and construct writes it before
// inactive packages.
const size_t kAgentPrefixLength = strlen(KRAVEDirect::kAgentPrefix);

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(kWhite);
    if (first == std::string::npos)
        return std::string();
    // E.g. "  ab \n" gives "ab"; an all-blank text gives "".
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// The non-empty pieces of text between any of the delimiters.
std::vector<std::string> words(const std::string& text, const char* delimiters)
{
    std::vector<std::string> found;
    for (size_t start = text.find_first_not_of(delimiters); start != std::string::npos;) {
        size_t end = text.find_first_of(delimiters, start);
        // E.g. words("a  b", " ") gives "a" and "b": runs of delimiters yield no empty pieces.
        found.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return found;
}

bool isMark(const std::string& mark)
{
    // Exactly eight digits, e.g. "00000003".
    return mark.size() == 8 && mark.find_first_not_of("0123456789") == std::string::npos;
}

bool isShellName(const std::string& name)
{
    // Letters, digits and "_", not starting with a digit, so construct can write it as name=value.
    return !name.empty() && !isdigit(static_cast<unsigned char>(name[0])) &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                  "0123456789_") == std::string::npos;
}

// Inside the double quotes a backslash and a double quote are escaped, so
// parseBashStr reads the value back as it was.
std::string quoted(const std::string& value)
{
    std::string text = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"')
            text += '\\';
        text += c;
    }
    return text + "\"";
}

void writeSection(std::ostream& out, const char* keyword, const std::string& body)
{
    // A blank line follows each body.
    out << '%' << keyword << '\n' << body << "\n\n";
}

void writeFunction(std::ostream& out, const char* header, const std::string& body)
{
    // An empty body writes nothing, so reading it back leaves it empty.
    if (!body.empty())
        out << header << "\n{\n" << body << "\n}\n";
}

} // namespace

int TEMConfig::constructConfPath(const std::string& name, const char* mark, std::string& path,
                                 int variant)
{
    std::string directory;
    krasys_content::nodeTemplateDir(directory); // stays empty without one
    return constructConfPath(directory, name, mark, path, variant);
}

int TEMConfig::constructConfPath(const std::string& directory, const std::string& name,
                                 const char* mark, std::string& path, int variant)
{
    if (name.empty())
        return -52;
    if (!krasys_files::isPathComponent(name)) {
        krasys_content::invalidField("basedir", name);
        return -52;
    }
    // A null or empty mark becomes "00000000" before the eight-digit check.
    std::string version = mark && *mark ? mark : kEmptyMark;
    if (!isMark(version)) {
        krasys_content::invalidField("version mark", version);
        return -52;
    }
    if (directory.empty()) {
        setErrorMessage("TEMPLATE is not set in the node configuration");
        return -52;
    }
    // E.g. directory "/t", name "web", mark "00000003", variant 0 give
    // "/t/web/conf/web.conf.00000003".
    path = directory + "/" + name + "/conf/" + name + (variant ? ".xml." : ".conf.") + version;
    return 0;
}

int TEMConfig::constructConfPath(std::string& path) const
{
    // The basedir serves as the template's name in the path.
    return constructConfPath(m_config.basedir, m_config.mark.c_str(), path, 0);
}

int TEMConfig::read(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        setErrorMessage("can't open %s : %s", path.c_str(), strerror(errno));
        return -51;
    }
    return parse(file);
}

int TEMConfig::read(const std::string& name, const char* mark)
{
    std::string path;
    int result = constructConfPath(name, mark, path, 0);
    return result ? result : read(path);
}

int TEMConfig::readQlixConfig(const std::string& name, const char* mark, std::string& text)
{
    std::string path;
    int result = constructConfPath(name, mark, path, 1);
    if (result)
        return result;
    if (file2str(path.c_str(), text) != 0) {
        setErrorMessage("can't read %s : %s", path.c_str(), strerror(errno));
        return -51;
    }
    return 0;
}

int TEMConfig::readFromStr(const std::string& text)
{
    std::istringstream stream(text);
    return parse(stream);
}

bool TEMConfig::isExisted(const std::string& name, const char* mark)
{
    std::string path;
    return constructConfPath(name, mark, path, 0) == 0 && fentryExists(path.c_str());
}

int TEMConfig::parse(std::istream& stream)
{
    // Only the body state is reset; the record keeps what it held, and name and description append
    // to it.
    m_braces = 0;
    m_filling = Filling::kNone;
    int state = kNoSection;
    std::string line;
    while (std::getline(stream, line)) {
        int result = setConfParameter(state, line);
        if (result)
            return result;
    }
    // bad() tells a read error from the normal end of the stream.
    if (stream.bad()) {
        setErrorMessage("can't read the configuration : %s", strerror(errno));
        return -51;
    }
    // A body still open at the end of the text is trimmed and closed.
    endBody();
    return isValid();
}

int TEMConfig::setConfParameter(int& state, const std::string& line)
{
    // Any "%" line switches sections, even inside a function body.
    if (!line.empty() && line[0] == '%') {
        setSection(state, line);
        return 0;
    }
    // Lines before the first known section, or in an unknown one, are ignored.
    if (state == kNoSection)
        return 0;
    size_t start = line.find_first_not_of(kWhite);
    std::string rest = start == std::string::npos ? std::string() : line.substr(start);
    bool disabled = false;
    // Inside a function body, blank and "#" lines are kept and the prefix is not stripped.
    if (state != kFunctionBody) {
        disabled = startsWith(rest, KRAVEDirect::kAgentPrefix);
        if (disabled)
            rest.erase(0, kAgentPrefixLength);
        else if (rest.empty() || rest[0] == '#')
            return 0;
    }
    switch (state) {
    // Name and description take the raw line, leading blanks included, with no separator, e.g.
    // lines "a" and "b" give "ab".
    case kName: m_config.name += line; break;
    case kDescription: m_config.description += line; break;
    // Only "yes" with nothing after it counts, and the last line of the section decides.
    case kCached: m_config.cached = rest == "yes"; break;
    case kCompatibleSets:
        m_config.compatibleSets.push_back(KRATemplate(rest.c_str(), nullptr));
        break;
    case kBasedir: m_config.basedir = rest; break;
    case kBaseVersion:
    case kVersion: return addPackage(rest, disabled);
    case kPackageManager: addParameter(rest); break;
    case kActions:
        if (startsWith(rest, kFirstKeyword)) {
            std::string first = rest.size() > 11 ? rest.substr(11) : std::string();
            if (!first.empty() && first.back() == '\\')
                state = kFirstContinued;
            addFirstPackages(first);
        } else if (startsWith(rest, kPreinstallHeader)) {
            startFunction(state, Filling::kPreinstall);
        } else if (startsWith(rest, kPostinstallHeader)) {
            startFunction(state, Filling::kPostinstall);
        }
        break;
    case kFirstContinued:
        // The list ends on a line holding a double quote, and that line's words are still added.
        if (rest.find('"') != std::string::npos)
            state = kActions;
        addFirstPackages(rest);
        break;
    case kFunctionBody: return addBodyLine(state, line, rest);
    default: // required sets: nothing is kept of them
        break;
    }
    return 0;
}

void TEMConfig::setSection(int& state, const std::string& line)
{
    endBody();
    // E.g. "%version 00000002" gives keyword "version" and argument "00000002".
    std::string text = trimmed(line).substr(1);
    size_t blank = text.find_first_of(kWhite);
    std::string keyword = text.substr(0, blank);
    std::string argument = blank == std::string::npos ? std::string() : trimmed(text.substr(blank));
    auto found = ConfigTypes().find(keyword);
    state = found == ConfigTypes().end() ? kNoSection : found->second;
    // The last version section read sets the mark, and base records which keyword it used.
    if (state == kVersion || state == kBaseVersion) {
        m_config.mark = argument.empty() ? kEmptyMark : argument;
        m_config.base = state == kBaseVersion;
    }
}

int TEMConfig::addPackage(const std::string& rest, bool disabled)
{
    // The first word is the package and the rest are the names it removes.
    std::vector<std::string> names = words(rest, " \t\n");
    if (names.empty())
        return krasys_content::invalidField("package", std::string());
    KRAPackage package(names[0], !disabled);
    package.removed.assign(names.begin() + 1, names.end());
    // Erasing first lets a later line with the same package replace the earlier one, which emplace
    // alone would keep.
    m_config.packages.erase(names[0]);
    m_config.packages.emplace(names[0], package);
    return 0;
}

void TEMConfig::addParameter(const std::string& rest)
{
    // parseBashStr is given a writable copy ending in a NUL.
    std::vector<char> line(rest.begin(), rest.end());
    line.push_back('\0');
    char* name = nullptr;
    char* value = nullptr;
    // A line that does not parse is dropped without an error.
    if (parseBashStr(line.data(), &name, &value, nullptr, nullptr) == 0)
        m_config.packageManager[name] = value;
}

void TEMConfig::addFirstPackages(const std::string& text)
{
    // Backslashes, quotes and blanks all separate the names.
    for (const std::string& word : words(text, "\\ \t\"\n"))
        m_config.rpmFirst.push_back(word);
}

void TEMConfig::startFunction(int& state, Filling which)
{
    state = kFunctionBody;
    m_filling = which;
    // Depth starts at zero, so the next line starting with "{" opens the body.
    m_braces = 0;
}

std::string* TEMConfig::fillingText()
{
    return m_filling == Filling::kPreinstall ? &m_config.preinstall : &m_config.postinstall;
}

int TEMConfig::addBodyLine(int& state, const std::string& line, const std::string& rest)
{
    // The opening brace line is not stored in the body.
    if (m_braces == 0 && !rest.empty() && rest[0] == '{') {
        m_braces = 1;
        return 0;
    }
    // Every brace on the line counts, wherever it stands.
    for (char c : rest)
        m_braces += c == '{' ? 1 : c == '}' ? -1 : 0;
    // While depth stays positive, the raw line with its indentation is kept.
    if (m_braces > 0) {
        *fillingText() += line + "\n";
        return 0;
    }
    // Depth reached zero or below on a line not starting with "}", e.g. "x }", which is -53.
    if (rest.empty() || rest[0] != '}') {
        setErrorMessage("bracket count is zero in string \"%s\"", rest.c_str());
        return -53;
    }
    // Back in actions, so another function header or an RPMS_FIRST line can follow.
    state = kActions;
    endBody();
    return 0;
}

// A body closes with its brace, or where a section line or the end of the
// file cuts it short: its end is trimmed either way.
void TEMConfig::endBody()
{
    if (m_filling != Filling::kNone)
        strip_right_spaces(*fillingText());
    m_filling = Filling::kNone;
    m_braces = 0;
}

int TEMConfig::isValid()
{
    // The basedir must be one non-empty name with no "/".
    if (m_config.basedir.empty() || m_config.basedir.find('/') != std::string::npos)
        return krasys_content::invalidField("basedir", m_config.basedir);
    // An empty mark passes here; setSection never leaves it empty once a version section is read.
    if (!m_config.mark.empty() && !isMark(m_config.mark))
        return krasys_content::invalidField("version mark", m_config.mark);
    if (m_config.packages.empty()) {
        setErrorMessage("package list is empty");
        return -53;
    }
    return 0;
}

int TEMConfig::construct(std::ostream& out) const
{
    writeSection(out, "name", m_config.name);
    writeSection(out, "description", m_config.description);
    writeSection(out, "cached", m_config.cached ? "yes" : "no");
    writeSection(out, "basedir", m_config.basedir);
    out << (m_config.base ? "%base_version " : "%version ") << m_config.mark << '\n';
    for (const auto& entry : m_config.packages) {
        // Inactive packages get the prefix, so addPackage reads them back as disabled.
        out << (entry.second.active ? "" : KRAVEDirect::kAgentPrefix) << entry.first;
        for (const std::string& removed : entry.second.removed)
            out << ' ' << removed;
        out << '\n';
    }
    out << '\n';
    // Cached templates get no compatible-sets section.
    if (!m_config.cached) {
        out << "%compatible_sets\n";
        for (auto set = m_config.compatibleSets.begin(); set != m_config.compatibleSets.end();
             ++set)
            out << (set->name ? set->name : "") << '\n';
        out << '\n';
    }
    out << "%package_manager\n";
    for (const auto& parameter : m_config.packageManager)
        out << parameter.first << '=' << quoted(parameter.second) << '\n';
    out << "\n%actions\n";
    if (!m_config.rpmFirst.empty()) {
        // All names go on one line; the blank after each one, like the quotes, is read back as a
        // separator.
        out << kFirstKeyword << "=\"";
        for (const std::string& name : m_config.rpmFirst)
            out << name << ' ';
        out << "\"\n";
    }
    // The order is free: each header selects its own string when parsed.
    writeFunction(out, kPostinstallHeader, m_config.postinstall);
    writeFunction(out, kPreinstallHeader, m_config.preinstall);
    return 0;
}

int TEMConfig::set()
{
    std::string path;
    int result = constructConfPath(path);
    if (result)
        return result;
    // A separate object, so a failed read leaves this record untouched.
    TEMConfig stored;
    result = stored.read(path);
    if (result)
        return result;
    const KRATemplateConfigInfo& old = stored.m_config;
    // These fields are taken from the stored file, whatever the caller's record holds.
    m_config.cached = old.cached;
    m_config.basedir = old.basedir;
    m_config.base = old.base;
    m_config.mark = old.mark;
    // Every package of the record must already be in the stored file, and its removed list is
    // taken from there.
    for (auto& entry : m_config.packages) {
        auto found = old.packages.find(entry.first);
        if (found == old.packages.end())
            return krasys_content::invalidField("package", entry.first);
        entry.second.removed = found->second.removed;
    }
    for (const auto& parameter : m_config.packageManager)
        if (!isShellName(parameter.first))
            return krasys_content::invalidField("parameter", parameter.first);
    result = isValid();
    if (result == 0)
        result = krasys_content::checkConfigLines(m_config);
    if (result)
        return result;
    std::ostringstream text;
    construct(text);
    return krasys_files::replaceFile(path, text.str());
}

void TEMConfig::strip_right_spaces(std::string& text)
{
    // E.g. "x \n\n" gives "x"; an all-blank text becomes empty.
    size_t last = text.find_last_not_of(" \n\t");
    text.erase(last == std::string::npos ? 0 : last + 1);
}
