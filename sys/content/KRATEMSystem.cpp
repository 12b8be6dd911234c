/*
 * Runs the node's template operations through the platform's tools. Listings read each tool's
 * output line by line into records. Installing templates into VEs or removing them builds one
 * argument vector of flags, the VE id and the checked template texts, and maps a failure's output
 * to a code. Installing a package on the node compares the operating-system listing before and
 * after rpm, and rebuilds caches only when that listing changed. Removing a template resolves
 * every version when none is given, refuses one a VE uses, erases the rpm package that owns its
 * configuration file and then drops its cache.
 */
#include "sys/content/KRATEMSystem.h"

#include "sys/content/TEMConfig.h"
#include "sys/content/internal/RpmArguments.h"
#include "sys/content/internal/TemplateTools.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEList.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using krasys_content::checkTemplate;
using krasys_content::templateToolError;
using krasys_tools::argvPointers;
using krasys_tools::reapFailedStart;
using krasys_tools::runMerged;
using krasys_tools::startDetached;

namespace {

// A template tool on a VE's templates: the tool, its flags, the VE id and
// the templates' text forms. The tool table's code, or miss.
int runTemplateTool(const char* tool, const std::vector<std::string>& flags, int veid,
                    const KRAOffsetArray<KRATemplate>& templates, int miss)
{
    // The vector is the tool, then the flags, then the VE id, then one text per template.
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(std::to_string(veid));
    for (auto tmpl = templates.begin(); tmpl != templates.end(); ++tmpl) {
        // Every template is checked before the tool starts. One invalid template among several
        // stops the whole call, and nothing runs.
        if (int invalid = checkTemplate(*tmpl, miss))
            return invalid;
        argv.push_back(tmpl->toString());
    }
    std::string output;
    // The output holds both of the tool's streams, so templateToolError can match its messages to
    // the header's codes, or fall back to miss.
    if (runMerged(argv, &output) == 0)
        return 0;
    return templateToolError(output, miss);
}

// A null becomes empty, so neither fnmatch nor std::string ever gets a null pointer.
std::string text(const char* value)
{
    return value ? value : "";
}

// fnmatch gives 0 on a match and nonzero otherwise, ignoring case: pattern "Cent*" matches word
// "centos".
int matchWord(const char* pattern, const char* word)
{
    return fnmatch(text(pattern).c_str(), text(word).c_str(), FNM_CASEFOLD);
}

// This is the std::equal predicate of setTmpl. Both the name and the whole version list must be
// equal, in the same order.
bool sameVersions(const KRAPackageInfo& one, const KRAPackageInfo& other)
{
    return one.name == other.name && one.versions == other.versions;
}

} // namespace

// ---- PkgListDiff

bool PkgListDiff::PkgVersionListDiff::operator()(const KRAPackageVersion& version) const
{
    // Relies on KRAPackageVersion's operator== for each element.
    return std::find(versions.begin(), versions.end(), version) != versions.end();
}

// Trace with before {a:[1]}. Entry a:[1] gives true, so it is dropped. Entry a:[1,2] is trimmed to
// [2], its earlier entry is erased, and it gives false, so it is kept. An entry named b gives
// false and is kept whole.
bool PkgListDiff::operator()(KRAPackageInfo& entry)
{
    auto before = std::find_if(m_before.begin(), m_before.end(), PkgNameDiff{entry.name});
    if (before == m_before.end())
        return false;
    // Equal versions leave the earlier entry in place, so a second identical entry of the same
    // name is also found unchanged.
    if (before->versions == entry.versions)
        return true;
    auto& versions = entry.versions;
    versions.erase(
        std::remove_if(versions.begin(), versions.end(), PkgVersionListDiff{before->versions}),
        versions.end());
    // Once erased, a later entry of the same name counts as new in full.
    m_before.erase(before);
    return false;
}

// ---- the instance

KRATEMSystem::~KRATEMSystem() = default;

KRATEM* KRATEMSystem::getTEM()
{
    // A function-local static: made once even when threads race here.
    static KRATEMSystem instance;
    return &instance;
}

// ---- listings

int KRATEMSystem::ls(std::vector<KRAPackageInfo>* list, int veid, int type)
{
    // Without the template directory the call fails with -3 before the tool starts.
    std::string templateDir;
    if (!krasys_content::nodeTemplateDir(templateDir)) {
        setErrorMessage("cannot read VE#%d config, parameter %s", 0, "TEMPLATE");
        return -3;
    }
    std::vector<std::string> argv = {krasys_paths::kKrpkgls, "-q"};
    if (veid != 0)
        argv.push_back(std::to_string(static_cast<unsigned>(veid)));
    HWExec runner;
    // When the start fails, the runner is reaped and no line is read.
    if (runner.exec(GenExec::STREAM_OUT, argvPointers(argv).data(), nullptr) != 0) {
        reapFailedStart(runner);
        return -3;
    }
    // With a null list, lines still go into scratch. The output is read to its end, and the exit
    // status still decides the result.
    std::vector<KRAPackageInfo> scratch;
    while (const char* line = runner.gets(GenExec::STREAM_OUT))
        krasys_content::addListedTemplate(line, type, templateDir, list ? *list : scratch);
    // Records are appended, so anything already in list stays; set relies on this through first.
    return runner.wait() == 0 ? 0 : -3;
}

int KRATEMSystem::ls(std::vector<KRAPackageInfo>* list, int veid, const std::string& type)
{
    // The comparison is exact and case-sensitive, so "OS" or an empty text lists both kinds.
    int kind = type == "os" ? kOSTemplates : type == "app" ? kAppTemplates : kAllTemplates;
    return ls(list, veid, kind);
}

int KRATEMSystem::lsCaches(int veid, std::vector<KRAVEFilesCache>& caches)
{
    std::vector<std::string> argv = {krasys_paths::kKrlscache};
    if (veid != 0)
        argv.push_back(std::to_string(veid));
    HWExec runner;
    if (runner.exec(GenExec::STREAM_OUT, argvPointers(argv).data(), nullptr) != 0) {
        reapFailedStart(runner);
    } else {
        while (const char* line = runner.gets(GenExec::STREAM_OUT))
            krasys_content::addCacheLine(line, caches);
        if (runner.wait() == 0)
            return 0;
    }
    // The runner's reason follows the prefix, whether the start failed or the exit did.
    setErrorMessage("Can't get cache list: %s", std::string(getErrorMessage()).c_str());
    return -3;
}

// ---- templates in VEs

int KRATEMSystem::add(int veid, const KRAOffsetArray<KRATemplate>& templates, bool force, bool jump)
{
    std::vector<std::string> flags;
    if (force)
        flags.push_back("--force");
    if (jump)
        flags.push_back("--jump");
    flags.push_back("-q");
    // -22 is returned both for an invalid template and for a krpkgadd failure its output does not
    // explain.
    return runTemplateTool(krasys_paths::kKrpkgadd, flags, veid, templates, -22);
}

int KRATEMSystem::rm(int veid, const KRAOffsetArray<KRATemplate>& templates, int force, int remove)
{
    std::vector<std::string> flags;
    // Only exactly 1 adds a flag; 2 or -1 adds nothing.
    if (force == 1)
        flags.push_back("--force");
    if (remove == 1)
        flags.push_back("--remove");
    flags.push_back("-q");
    return runTemplateTool(krasys_paths::kKrpkgrm, flags, veid, templates, -23);
}

int KRATEMSystem::packageMatch(const KRATemplate& pattern, const KRATemplate& tmpl)
{
    // An empty pattern version matches any version. A version mismatch returns fnmatch's nonzero
    // result without looking at the names.
    if (pattern.version && *pattern.version) {
        if (int result = matchWord(pattern.version, tmpl.version))
            return result;
    }
    return matchWord(pattern.name, tmpl.name);
}

int KRATEMSystem::installed(std::vector<int>* veids, const KRATemplate& tmpl)
{
    // Without an access object or a list, the call gives -4 with the access's reason behind the
    // prefix.
    std::unique_ptr<KRAVEList> list(veaccess ? veaccess->getVEList() : nullptr);
    if (!list) {
        // Keeps the reason the access left, behind this operation's name.
        setErrorMessage("installed: %s", getErrorMessage());
        return -4;
    }
    const KRAVEList& entries = *list;
    for (auto ve = entries.begin(KRAVEListIterator::ExistingOnly); ve != entries.end(); ++ve) {
        if (*ve == nullptr)
            continue;
        KRATemplate os = ve->getOSTemplate();
        // The operating-system template counts only when it has a name. Application templates are
        // checked until the first match, so each VE is added at most once.
        bool uses = os.name && *os.name && packageMatch(tmpl, os) == 0;
        for (auto app = ve->templates.begin(); !uses && app != ve->templates.end(); ++app)
            uses = packageMatch(tmpl, *app) == 0;
        // With a null veids the walk still runs and returns 0.
        if (uses && veids)
            veids->push_back(ve->veid());
    }
    return 0;
}

int KRATEMSystem::checkDependencies(const KRATemplate& tmpl)
{
    std::vector<int> users;
    if (int result = installed(&users, tmpl))
        return result;
    if (users.empty())
        return 0;
    std::string ids;
    // Users 101 and 102 give "101 102 " and -24.
    for (int veid : users)
        ids += std::to_string(veid) + " ";
    setErrorMessage("%s", ids.c_str());
    return -24;
}

// ---- template packages on the node

int KRATEMSystem::checkPackagePath(const std::string& path)
{
    // An absolute path that rpm -i opens as it is: without the quotes,
    // backslashes, wildcards and braces it reads in its arguments, its
    // argument is the path itself.
    std::string argument;
    // Trace: "pkg.rpm" fails the '/' test and "/tmp/a'b.rpm" fails the quote test, both giving
    // -10. "/tmp/a.rpm" passes when rpmFileArgument accepts it.
    if (path.empty() || path[0] != '/' || path.find_first_of("\"'\\]}") != std::string::npos ||
        !krasys_content::rpmFileArgument(path, false, argument)) {
        setErrorMessage("invalid package path '%s'", path.c_str());
        return -10;
    }
    return 0;
}

int KRATEMSystem::installPackage(const std::string& path, bool force)
{
    std::vector<std::string> argv = {krasys_paths::kRpm, "-i", "-h"};
    if (force) {
        argv.push_back("--force");
        argv.push_back("--nodeps");
    }
    argv.push_back(path);
    std::string output;
    if (runMerged(argv, &output) == 0)
        return 0;
    return templateToolError(output, -10);
}

int KRATEMSystem::setTmpl(const std::string& path, bool force, const std::string& /*name*/)
{
    if (int invalid = checkPackagePath(path))
        return invalid;
    // The listings' own results are not checked; a failed listing leaves its vector as far as it
    // was read.
    std::vector<KRAPackageInfo> before;
    ls(&before, 0, kOSTemplates);
    if (int result = installPackage(path, force))
        return result;
    std::vector<KRAPackageInfo> after;
    ls(&after, 0, kOSTemplates);
    // Trace: before {centos:[m1]}, after {centos:[m1,m2]}. sameVersions fails, so caches are built
    // for every operating-system template. An unchanged listing returns 0 without building any.
    bool changed = before.size() != after.size() ||
                   !std::equal(before.begin(), before.end(), after.begin(), sameVersions);
    return changed ? createTemplateCache(nullptr) : 0;
}

int KRATEMSystem::set(const std::string& path, bool force, const std::string& name,
                      std::vector<KRAPackageInfo>* newTemplates)
{
    // The path is checked here too, so an invalid path fails before the first listing is taken.
    if (int invalid = checkPackagePath(path))
        return invalid;
    std::vector<KRAPackageInfo> before;
    if (newTemplates)
        ls(&before, 0, std::string());
    if (int result = setTmpl(path, force, name))
        return result;
    if (!newTemplates)
        return 0;
    // first marks where this call's records begin; records the caller already had are never
    // compared or removed.
    size_t first = newTemplates->size();
    ls(newTemplates, 0, std::string());
    // One predicate walks the entries in order: it uses up the earlier
    // entries it matched, which a copied predicate would not see.
    PkgListDiff unchanged(before);
    // The loop keeps the entries for which the predicate is false, like remove_if, but calls one
    // stateful predicate in order.
    auto kept = newTemplates->begin() + static_cast<long>(first);
    for (auto entry = kept; entry != newTemplates->end(); ++entry) {
        if (unchanged(*entry))
            continue;
        if (kept != entry)
            *kept = std::move(*entry);
        ++kept;
    }
    // Trace: before {a:[1]}, after {a:[1,2], b:[1]}. a stays as [2] and b stays whole.
    newTemplates->erase(kept, newTemplates->end());
    return 0;
}

int KRATEMSystem::unset(const KRATemplate& tmpl)
{
    if (int invalid = checkTemplate(tmpl, -52))
        return invalid;
    if (tmpl.version && *tmpl.version)
        return unsetOneTmpl(tmpl);
    std::vector<KRAPackageInfo> listed;
    // A failed listing is not checked, so it shows up as a missing name, which gives -52.
    ls(&listed, 0, kAllTemplates);
    auto entry = std::find_if(listed.begin(), listed.end(),
                              PkgListDiff::PkgNameDiff{std::string(tmpl.name)});
    if (entry == listed.end() || entry->versions.empty())
        return -52;
    // Removal stops at the first failing version; the versions removed before it stay removed.
    for (const KRAPackageVersion& version : entry->versions)
        if (int result = unsetOneTmpl(KRATemplate(tmpl.name, version.mark.c_str())))
            return result;
    return 0;
}

int KRATEMSystem::unsetOneTmpl(const KRATemplate& tmpl)
{
    if (int invalid = checkTemplate(tmpl, -52))
        return invalid;
    if (int result = checkDependencies(tmpl))
        return result;
    TEMConfig config;
    // The configuration is read before the package goes, because its cached flag decides the last
    // step.
    if (int result = config.read(tmpl.name, tmpl.version))
        return result;
    std::string path;
    if (int result = TEMConfig::constructConfPath(tmpl.name, tmpl.version, path, 0))
        return result;
    // rpm's texts are matched below, so they must be its English ones.
    GenExec::setEnglishEnv();
    std::string owner;
    // A failed query mentioning "is not owned" gives -12 with the message; any other failure gives
    // -11.
    if (runMerged({krasys_paths::kRpm, "-qf", path}, &owner) != 0) {
        if (owner.find("is not owned") == std::string::npos)
            return -11;
        setErrorMessage("Uninstall manually (non-rpm) installed/migrated template is not "
                        "supported now");
        return -12;
    }
    const char* blanks = " \t\r\n";
    // Trims the blanks at both ends, so "pkg-1.0-1\n" becomes "pkg-1.0-1"; output of blanks only
    // becomes empty.
    owner.erase(owner.find_last_not_of(blanks) + 1);
    owner.erase(0, owner.find_first_not_of(blanks));
    if (runMerged({krasys_paths::kRpm, "-e", owner}) != 0)
        return -12;
    // Only a cached template's cache is removed; a failure there is -25 after the package is
    // already erased.
    if (config.getConfigInfo().cached)
        return cleanTemplateCache(tmpl);
    return 0;
}

// ---- caches

int KRATEMSystem::createTemplateCache(const KRATemplate* tmpl)
{
    if (tmpl) {
        if (int invalid = checkTemplate(*tmpl, -25))
            return invalid;
    }
    // The tools take VEID from the environment; the agent's own is not theirs.
    unsetenv("VEID");
    std::vector<std::string> argv = {krasys_paths::kKrpkgcache, "-q"};
    if (tmpl)
        argv.push_back(tmpl->toString());
    // krpkgpool starts only after krpkgcache succeeds, and only startDetached's own result counts.
    if (runMerged(argv) != 0 || startDetached({krasys_paths::kKrpkgpool}) != 0)
        return -25;
    return 0;
}

int KRATEMSystem::cleanTemplateCache(const KRATemplate& tmpl)
{
    if (int invalid = checkTemplate(tmpl, -25))
        return invalid;
    std::string name = tmpl.toString();
    // The cache goes first; the pool removal is not started when that step fails.
    if (runMerged({krasys_paths::kKrpkgcache, "--remove", name}) != 0) {
        setErrorMessage("call to krpkgcache : %s", std::string(getErrorMessage()).c_str());
        return -25;
    }
    if (startDetached({krasys_paths::kKrpkgpool, "--remove", name}) != 0) {
        setErrorMessage("call to krpkgpool : %s", std::string(getErrorMessage()).c_str());
        return -25;
    }
    return 0;
}

int KRATEMSystem::cache()
{
    return createTemplateCache(nullptr);
}

// ---- configurations

int KRATEMSystem::getQLIXConfigs(const KRATemplate& tmpl, std::string* text)
{
    std::string read;
    // The leading :: reaches the namespace helper, which the parameter text hides; text is written
    // only on success.
    int result = TEMConfig::readQlixConfig(::text(tmpl.name), tmpl.version, read);
    if (result == 0 && text)
        *text = read;
    return result;
}

int KRATEMSystem::getTemplateConfig(const KRATemplate& tmpl, KRATemplateConfigInfo* configInfo)
{
    TEMConfig config;
    // configInfo is left untouched on failure.
    int result = config.read(text(tmpl.name), tmpl.version);
    if (result == 0 && configInfo)
        *configInfo = config.getConfigInfo();
    return result;
}

int KRATEMSystem::parseConfig(const std::string& text, KRATemplateConfigInfo* configInfo)
{
    TEMConfig config;
    int result = config.readFromStr(text);
    if (result == 0 && configInfo)
        *configInfo = config.getConfigInfo();
    return result;
}
