/*
 * Checks and reads for local template management: name and version words, configuration texts that
 * must read back whole, tool output turned into codes, and the records built from listing, cache
 * and package lines. addListedTemplate reads each version's configuration below the template
 * directory through readVersion, and the configuration of the smallest mark decides the entry's
 * type and description. addLostPackages reads those configurations again by name and mark and
 * reports each configured package missing from the installed set. checkConfigLines sorts a
 * record's texts into those written at a line's start and those written inside a line, and holds
 * the first to the stricter test.
 */
#include "sys/content/internal/TemplateTools.h"

#include "sys/content/TEMConfig.h"
#include "sys/internal/LineBreaks.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEAccess.h"

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <utility>

namespace krasys_content {

namespace {

// The characters a name may hold; the version set below differs only by ':'.
const char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+~-";
const char kVersionChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+~-:";

bool isWord(const std::string& word, const char* allowed)
{
    // An empty word fails, and so does a word starting with '-' or '.': "1.0" passes, while "-rf"
    // and ".." fail.
    return !word.empty() && word[0] != '-' && word[0] != '.' &&
           word.find_first_not_of(allowed) == std::string::npos;
}

// A text that the file holds at the start of a line of its own.
bool startsItsLine(const std::string& text)
{
    // A line break would end the line early and a leading '%' would read as a section line; an
    // empty text passes.
    return !krasys_files::holdsLineBreak(text) && (text.empty() || text[0] != '%');
}

bool isRegularFile(const std::string& path)
{
    struct stat info;
    // stat follows links, so a link to a regular file counts; a missing path or a directory does
    // not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The version of one mark, or false when its configuration does not read.
bool readVersion(const std::string& name, const std::string& mark, const std::string& templateDir,
                 KRAPackageVersion& version, TEMConfig& config)
{
    // On failure version is left untouched and the caller drops the mark.
    std::string path;
    if (TEMConfig::constructConfPath(templateDir, name, mark.c_str(), path, 0) != 0 ||
        config.read(path) != 0)
        return false;
    const KRATemplateConfigInfo& info = config.getConfigInfo();
    version.mark = mark;
    version.base = info.base != 0;
    version.compatibleSets = info.compatibleSets;
    // Cached needs both the configuration's flag and a regular archive beside it, e.g.
    // <templateDir>/web-1.0.tar.gz for name web and mark 1.0.
    version.cached =
        info.cached != 0 && isRegularFile(templateDir + "/" + name + "-" + mark + ".tar.gz");
    return true;
}

} // namespace

bool nodeTemplateDir(std::string& directory)
{
    // veaccess may be null; the node configuration returned is owned here and freed on return.
    std::unique_ptr<KRAKRConfig> node(veaccess ? veaccess->getKRConfig() : nullptr);
    const char* value = node ? node->getTemplateDir() : nullptr;
    // A missing and an empty value both mean no directory, and directory is then left unchanged.
    if (!value || !*value)
        return false;
    directory = value;
    return true;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> list;
    std::istringstream stream(text);
    // operator>> skips any run of whitespace, so "a  b\n" yields two words and no empty ones.
    for (std::string word; stream >> word;)
        list.push_back(word);
    return list;
}

bool isTemplateName(const std::string& name)
{
    return isWord(name, kNameChars);
}

bool isTemplateVersion(const std::string& version)
{
    return isWord(version, kVersionChars);
}

int checkTemplate(const KRATemplate& tmpl, int code)
{
    // Null fields become empty strings, so a null name fails and a null version counts as no
    // version.
    std::string name = tmpl.name ? tmpl.name : "";
    std::string version = tmpl.version ? tmpl.version : "";
    if (isTemplateName(name) && (version.empty() || isTemplateVersion(version)))
        return 0;
    // The caller's code is returned, so each caller picks its own failure value.
    setErrorMessage("invalid template '%s'", tmpl.toString().c_str());
    return code;
}

// Written between "{" and "}", every line keeps the reader's brace count
// above zero and the last leaves it at one, so the closing brace written
// after the text ends the body.
bool isWholeAction(const std::string& body)
{
    // The count starts at one for the opening brace written before the body.
    int braces = 1;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '%')
            return false;
        for (char c : line)
            braces += c == '{' ? 1 : c == '}' ? -1 : 0;
        // Checked after every line, so "a}\n{b" fails at its first line (1 - 1 = 0) although the
        // second reopens the brace.
        if (braces <= 0)
            return false;
    }
    // An unclosed brace leaves the count above one, e.g. "if {" ends at 2 and fails.
    return braces == 1;
}

int invalidField(const char* what, const std::string& value)
{
    setErrorMessage("invalid '%s' : %s", what, value.c_str());
    return -53;
}

int checkConfigLines(const KRATemplateConfigInfo& config)
{
    // Texts that start a line, and texts inside a line (after a name and
    // "=", a marker or a blank, or between quotes).
    std::vector<std::pair<const char*, std::string>> starting = {
        {"name", config.name}, {"description", config.description}, {"basedir", config.basedir}};
    std::vector<std::pair<const char*, std::string>> inside;
    // A null set name is checked as empty, which passes.
    for (auto set = config.compatibleSets.begin(); set != config.compatibleSets.end(); ++set)
        starting.emplace_back("compatible set", set->name ? set->name : "");
    for (const auto& entry : config.packages) {
        // A disabled package's line starts with the agent's marker.
        (entry.second.active ? starting : inside).emplace_back("package", entry.first);
        // Removed names and the names of disabled packages only need to be free of line breaks.
        for (const std::string& removed : entry.second.removed)
            inside.emplace_back("package", removed);
    }
    for (const auto& parameter : config.packageManager) {
        // A parameter's name starts its line and its value follows the "=", so only the name takes
        // the stricter test.
        starting.emplace_back("parameter", parameter.first);
        inside.emplace_back("parameter", parameter.second);
    }
    for (const std::string& first : config.rpmFirst)
        inside.emplace_back("RPMS_FIRST", first);
    // All starting texts are checked before any inside text, so the failure reported follows that
    // order rather than the record's.
    for (const auto& [what, text] : starting)
        if (!startsItsLine(text))
            return invalidField(what, text);
    for (const auto& [what, text] : inside)
        if (krasys_files::holdsLineBreak(text))
            return invalidField(what, text);
    // Pointers keep the action texts from being copied into the pairs; an empty action is allowed.
    for (const auto& [what, body] : {std::make_pair("postinstall", &config.postinstall),
                                     std::make_pair("preinstall", &config.preinstall)})
        if (!body->empty() && !isWholeAction(*body))
            return invalidField(what, *body);
    return 0;
}

int templateToolError(const std::string& output, int miss)
{
    // Rows are tried in order and the first text found wins, so output holding both "failed
    // dependencies" and "already installed" gives -6.
    static const struct {
        const char* text;
        int code;
    } templateToolErrors[] = {
        {"Use -f/--force option", -5},
        {"failed dependencies", -6},
        {"already installed", -7},
    };
    for (const auto& row : templateToolErrors)
        if (output.find(row.text) != std::string::npos)
            return row.code;
    return miss;
}

void addListedTemplate(const std::string& line, int pkgType, const std::string& templateDir,
                       std::vector<KRAPackageInfo>& list)
{
    // The first word is the name and the rest are marks; a blank line adds nothing.
    std::vector<std::string> tokens = words(line);
    if (tokens.empty())
        return;
    KRAPackageInfo entry;
    entry.name = tokens[0];
    // The configuration of the smallest mark speaks for the template.
    KRATemplateConfigInfo keeper;
    bool kept = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        KRAPackageVersion version;
        TEMConfig config;
        // A mark whose configuration does not read is left out of versions without a message.
        if (!readVersion(entry.name, tokens[i], templateDir, version, config))
            continue;
        entry.versions.push_back(version);
        // The comparison is strict, so of two equal marks the first kept one stays.
        if (!kept || keeper.mark > config.getConfigInfo().mark) {
            keeper = config.getConfigInfo();
            kept = true;
        }
    }
    // When no mark reads, keeper keeps its default value, which then decides type and description
    // while versions stays empty.
    entry.type = keeper.cached ? "os" : "app";
    entry.description = keeper.name;
    int type = keeper.cached ? KRATEMSystem::kOSTemplates : KRATEMSystem::kAppTemplates;
    // pkgType is a bit mask; an entry whose kind bit is not set in it is dropped.
    if (pkgType & type)
        list.push_back(entry);
}

void addCacheLine(const std::string& line, std::vector<KRAVEFilesCache>& caches)
{
    KRAVEFilesCache cache;
    // The whole line, blanks included, becomes the cache name.
    cache.name = line;
    caches.push_back(cache);
}

void addLostPackages(const std::vector<KRAPackageInfo>& listed,
                     const std::set<std::string>& installed, std::vector<PackageVersion>& lost)
{
    for (const KRAPackageInfo& entry : listed) {
        for (const KRAPackageVersion& version : entry.versions) {
            TEMConfig config;
            // This read goes by template name and mark; a version whose configuration does not
            // read is skipped.
            if (config.read(entry.name, version.mark.c_str()) != 0)
                continue;
            for (const auto& package : config.getConfigInfo().packages) {
                // A package name is looked up exactly as configured; one named by two templates is
                // reported twice.
                if (installed.count(package.first))
                    continue;
                PackageVersion missing;
                KRATEMSystem::parsePackageName(package.first, missing.name, missing.version);
                lost.push_back(missing);
            }
        }
    }
}

} // namespace krasys_content
