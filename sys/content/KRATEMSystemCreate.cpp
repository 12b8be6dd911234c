// KRATEMSystem's operations that build and rewrite templates, receive
// template directories, list distributions and check VEs against the
// node's templates.
#include "sys/content/KRATEMSystem.h"

#include "sys/content/PkgManager.h"
#include "sys/content/RpmManager.h"
#include "sys/content/TEMConfig.h"
#include "sys/content/internal/TemplateTools.h"
#include "sys/internal/FileChanges.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"
#include "sys/platform/VEExec.h"

#include "common/BackupFile.h"
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/OpenDir.h"
#include "common/TemporaryFile.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"
#include "lib/vemodel/KRAVEAccess.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

using krasys_files::isPathComponent;
using krasys_tools::argvPointers;

namespace {

// Line buffer size given to each VEExec.
const int kLineBuffer = 8192;
// Output limit passed to execWithError and execComplexBegin.
const unsigned kOutputLimit = 100000;

// Reads errno, so it must be called right after the failing call.
int systemError(int code)
{
    setErrorMessage("system error : %s", strerror(errno));
    return code;
}

// An uploaded package file takes the name of the package it holds.
int renameUploaded(PkgManager& builder, const std::string& directory, const std::string& file,
                   std::string& packageName)
{
    if (int result = builder.getPkgNameFromFile(file, packageName))
        return result;
    std::string target = builder.getFileName(packageName);
    // The target must be a single path component, so the rename stays inside directory.
    if (!isPathComponent(target)) {
        setErrorMessage("invalid package name '%s'", packageName.c_str());
        return -21;
    }
    // Both names are joined to directory, which clientDirectory ends with "/".
    if (rename((directory + file).c_str(), (directory + target).c_str()) != 0)
        return systemError(-21);
    return 0;
}

// The configuration text in a scratch file of the system's temporary
// directory, handed to krpkgcreat and removed when the call ends.
int runCreator(const std::string& directory, const TEMConfig& config)
{
    TemporaryFile scratch((krasys_paths::onNode(krasys_paths::kTmpDir) + "tmp.file").c_str(), 1);
    if (scratch.fail())
        return systemError(-21);
    config.construct(scratch);
    scratch.close();
    // Checked again after close, so a write that fails only at close is caught before krpkgcreat
    // reads the file.
    if (scratch.fail())
        return systemError(-21);
    std::vector<std::string> argv = {
        krasys_paths::kKrpkgcreat, "-q", "-p", directory, "-o", directory, scratch.getpath()};
    HWExec runner;
    return runner.execWithError(argvPointers(argv).data(), 0, kOutputLimit) == 0 ? 0 : -21;
}

} // namespace

std::string KRATEMSystem::clientDirectory() const
{
    // Traces: "/up" gives "/up/", "/up/" stays as it is, and "" gives "/".
    if (!clientPath.empty() && clientPath.back() == '/')
        return clientPath;
    return clientPath + "/";
}

int KRATEMSystem::sync(const std::string& name, int flags)
{
    std::string templateDir;
    if (!krasys_content::nodeTemplateDir(templateDir)) {
        setErrorMessage("cannot read VE#%d config, parameter %s", 0, "TEMPLATE");
        return -1;
    }
    // rsync --delete into "TEMPLATE/../.." would delete outside it.
    if (!krasys_content::isTemplateName(name)) {
        setErrorMessage("invalid template '%s'", name.c_str());
        return -1;
    }
    std::vector<std::string> argv = {krasys_paths::kRsync, "--server",     "-R", "-q", "-a", "-H",
                                     "--sparse",           "--numeric-ids"};
    // With bit 1 set, nothing at the destination is deleted; files are only added or updated.
    if (!(flags & 1)) {
        argv.push_back("--delete");
        argv.push_back("--delete-after");
    }
    argv.push_back(".");
    argv.push_back(templateDir + "/" + name + "/");
    // The runner is declared after node, so it is destroyed before the VE object it points to.
    std::unique_ptr<KRAVECore> node(KRAVEAccess::getDummyVE(0));
    VEExec runner(node.get(), kLineBuffer);
    runner.setStream(clientPath.c_str());
    runner.addOptions("rsync");
    // The runner is waited for even when the start fails; both paths give -1.
    if (runner.exec(VEExec::EXEC_STREAM, argvPointers(argv).data(), nullptr) != 0) {
        runner.wait();
        return -1;
    }
    return runner.wait() == 0 ? 0 : -1;
}

int KRATEMSystem::preparePackages(KRATemplateConfigInfo& config) const
{
    std::string directory = clientDirectory();
    std::unique_ptr<PkgManager> builder(PkgManager::create(config.packageManager, directory));
    std::map<std::string, KRAPackage> prepared;
    // Obsolete packages are numbered 1, 2 and so on, in the map's key order.
    int release = 0;
    for (auto& entry : config.packages) {
        KRAPackage package = entry.second;
        package.active = 1;
        std::string name = entry.first;
        int result = 0;
        // An entry with a file name, or one without a removed list, is an uploaded file to rename.
        // An entry with an empty key and a removed list becomes a generated package named from
        // basedir + "-obsolete", the mark and its number.
        if (package.removed.empty() || !name.empty()) {
            result = renameUploaded(*builder, directory, name, package.name);
        } else {
            std::string obsolete = config.basedir + "-obsolete";
            std::string number = std::to_string(++release);
            result = builder->generateObsoleted(package.removed, obsolete, config.mark, number);
            package.name = builder->getPkgName(obsolete, config.mark, number);
        }
        if (result)
            return result;
        // The map is rekeyed by package name; emplace keeps the first of two equal names.
        prepared.emplace(package.name, package);
    }
    // The map is replaced only on success, but files renamed before a failure stay renamed.
    config.packages = prepared;
    return 0;
}

int KRATEMSystem::create(std::string* fileName, const KRATemplateConfigInfo& configInfo)
{
    TEMConfig config(configInfo);
    KRATemplateConfigInfo& info = config.getConfigInfo();
    // An empty mark becomes today's, and that mark then names the obsolete packages and the
    // result.
    if (info.mark.empty())
        info.mark = getCurrentMark();
    if (int result = config.isValid())
        return result;
    // krpkgcreat reads the record as a configuration file: every text is
    // checked before a tool runs, and the package names the tools gave
    // before that file is written.
    if (int result = krasys_content::checkConfigLines(info))
        return result;
    if (int result = preparePackages(info))
        return result;
    // Checked again because preparePackages put the tools' package names into the record.
    if (int result = krasys_content::checkConfigLines(info))
        return result;
    std::string directory = clientDirectory();
    if (int result = runCreator(directory, config))
        return result;
    std::string package =
        RpmManager::getRpmName(info.basedir + "-template-" + info.mark, "1.0", "1");
    if (fileName)
        *fileName = getRpmFileName(package, directory);
    return 0;
}

int KRATEMSystem::setConfig(const KRATemplateConfigInfo& configInfo)
{
    TEMConfig config(configInfo);
    std::string path;
    config.constructConfPath(path);
    // An empty path gets no backup and gives -54 before anything is written.
    std::unique_ptr<BackupFile> backup(path.empty() ? nullptr : new BackupFile(path.c_str()));
    if (!backup || backup->backup() != 0) {
        setErrorMessage("can't backup file '%s'", path.c_str());
        return -54;
    }
    if (int result = config.set())
        return result;
    const KRATemplateConfigInfo& stored = config.getConfigInfo();
    if (stored.cached) {
        KRATemplate tmpl(stored.basedir.c_str(), stored.mark.c_str());
        // The old cache is removed, then rebuilt for this template only; either failure returns
        // before clear.
        int result = cleanTemplateCache(tmpl);
        if (result == 0)
            result = createTemplateCache(&tmpl);
        if (result)
            return result;
    }
    // Reached only after the write and any cache steps succeed.
    backup->clear();
    return 0;
}

int KRATEMSystem::getDistribution(KRAOffsetArray<KRADistribution>* list)
{
    std::string directory = krasys_paths::onNode(krasys_paths::kDistsDir);
    OpenDir listing(directory.c_str());
    if (!listing) {
        fsetLastError(-1, "Directory \"%s\" was not found", directory.c_str());
        return -1;
    }
    while (listing.read()) {
        std::string entry = listing.name();
        size_t dot = entry.rfind('.');
        // Only names ending in ".conf" count; "x.conf" gives fromString("x").
        if (dot == std::string::npos || entry.compare(dot, std::string::npos, ".conf") != 0)
            continue;
        std::string name;
        std::string version;
        KRADistribution::fromString(entry.substr(0, dot), &name, &version);
        if (list)
            list->push_back(KRADistribution(name.c_str(), version.c_str()));
    }
    return 0;
}

int KRATEMSystem::getLostTemplates(const KRAVECore& ve, std::vector<PackageVersion>& list)
{
    std::vector<KRAPackageInfo> listed;
    if (int result = ls(&listed, ve.veid(), kAllTemplates))
        return result;
    // Holds both bare names and name/mark pairs, so a VE's word matches in either form.
    std::set<std::string> known;
    for (const KRAPackageInfo& entry : listed) {
        known.insert(entry.name);
        for (const KRAPackageVersion& version : entry.versions)
            known.insert(entry.name + "/" + version.mark);
    }
    std::string named;
    KRATemplate os = ve.getOSTemplate();
    if (os.name && *os.name)
        named += os.toString() + " ";
    for (auto app = ve.templates.begin(); app != ve.templates.end(); ++app)
        named += app->toString() + " ";
    for (const std::string& word : krasys_content::words(named)) {
        if (known.count(word))
            continue;
        size_t slash = word.find('/');
        PackageVersion lost;
        lost.name = word.substr(0, slash);
        // Trace: "app/1.0" gives name "app" and version "1.0"; "app" gives an empty version.
        lost.version = slash == std::string::npos ? "" : word.substr(slash + 1);
        list.push_back(lost);
    }
    return 0;
}

int KRATEMSystem::getLostPackages(const KRAVECore& ve, std::vector<PackageVersion>& list)
{
    std::vector<std::string> argv = {krasys_paths::kRpm, "-qa",
                                     "--queryformat=%{NAME}-%{VERSION}-%{RELEASE}\n"};
    VEExec runner(&ve, kLineBuffer);
    if (int started =
            runner.execComplexBegin(argvPointers(argv).data(), GenExec::STREAM_OUT, kOutputLimit))
        return started;
    std::set<std::string> installed;
    // Lines are collected while execComplexGet reports more; a null line also ends the loop.
    while (runner.execComplexGet() > 0) {
        const char* line = runner.gets(GenExec::STREAM_OUT);
        if (!line)
            break;
        installed.insert(line);
    }
    // A nonzero end status wins over any lines already read.
    if (int status = runner.execComplexEnd())
        return status;
    std::vector<KRAPackageInfo> listed;
    // The VE's template listing is taken after rpm's, then compared by addLostPackages.
    if (int result = ls(&listed, ve.veid(), kAllTemplates))
        return result;
    krasys_content::addLostPackages(listed, installed, list);
    return 0;
}

std::string KRATEMSystem::getCurrentMark()
{
    time_t now = time(nullptr);
    struct tm local;
    // Stays empty when localtime_r fails, so an empty mark is returned; 16 bytes fit the 8 digits
    // and the terminator.
    char mark[16] = "";
    if (localtime_r(&now, &local))
        strftime(mark, sizeof(mark), "%Y%m%d", &local);
    return mark;
}

void KRATEMSystem::parsePackageName(const std::string& full, std::string& name,
                                    std::string& version)
{
    // Trace: in "my-app-1", the first dash is followed by 'a' and skipped; the second is followed
    // by '1', giving "my-app" and "-1". A trailing "-" is never a split point.
    for (size_t dash = full.find('-'); dash != std::string::npos; dash = full.find('-', dash + 1)) {
        if (dash + 1 < full.size() && isdigit(static_cast<unsigned char>(full[dash + 1]))) {
            name = full.substr(0, dash);
            version = full.substr(dash);
            return;
        }
    }
    name = full;
    version.clear();
}
