/*
 * Manages cached operating-system templates through krpkg, using KRAPackageManagerSystem's runner.
 * list parses krpkg's listing of cached templates into snapshot records through parseList. create,
 * remove and update pass checked names to krpkg's cache operations, and create reports a cached
 * snapshot for each name it collected.
 */
#include "sys/content/KRASnapshotSystem.h"

#include "sys/content/KRAPackageManagerSystem.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/internal/ToolRuns.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/DRASnapshotInfo.h"

namespace {

const char kLinux[] = "Linux";

// A cached operating-system template of that name.
DRASnapshotInfo snapshotOf(const std::string& name)
{
    DRASnapshotInfo info;
    info.id = name;
    info.package.name = name;
    info.package.platform = kLinux;
    info.package.os = true;
    return info;
}

} // namespace

KRASnapshotSystem::~KRASnapshotSystem() = default;

int KRASnapshotSystem::parseList(const char* line, void* data)
{
    const std::string current(line);
    size_t end = current.find_first_of(" \t");
    // The name is the line up to its first blank or tab, or the whole line when it has none.
    DRASnapshotInfo info = snapshotOf(current.substr(0, end));
    if (end != std::string::npos) {
        size_t colon = current.find(':', end);
        // Only the first colon after the name is looked at, and it counts only with a blank or tab
        // just before it: "t1 :Base" gives summary "Base", and "t1 a:b :c" gives none.
        if (colon != std::string::npos && (current[colon - 1] == ' ' || current[colon - 1] == '\t'))
            info.package.summary = current.substr(colon + 1);
    }
    static_cast<std::vector<DRASnapshotInfo>*>(data)->push_back(info);
    return 1;
}

int KRASnapshotSystem::list(std::vector<DRASnapshotInfo>* infos)
{
    const std::vector<std::string> argv = {krasys_paths::kKrpkg, "list", "-q", "-i", "-c", "-O",
                                           "--with-summary"};
    // With no vector the listing still runs, and its output is only collected by the runner.
    if (!infos)
        return KRAPackageManagerSystem::runKrpkg(argv, nullptr, nullptr);
    return KRAPackageManagerSystem::runKrpkg(argv, &parseList, infos);
}

int KRASnapshotSystem::operateKrpkg(const char* op, const std::vector<std::string>& names)
{
    // The names follow the operation, "cache" and -q. The first bad name stops everything before
    // krpkg runs.
    std::vector<std::string> argv = {krasys_paths::kKrpkg, op, "cache", "-q"};
    for (const std::string& name : names) {
        if (int invalid = krasys_tools::checkToolWord(name, "package name", -1))
            return invalid;
        argv.push_back(name);
    }
    return KRAPackageManagerSystem::runKrpkg(argv, nullptr, nullptr);
}

int KRASnapshotSystem::create(const vptr_vector<DRAPackage>& packages,
                              std::vector<DRASnapshotInfo>* infos)
{
    std::vector<std::string> names;
    bool all = false;
    for (const DRAPackage* package : packages) {
        if (!package)
            continue;
        names.push_back(package->name);
        // A template without a name stands for every template.
        all = all || (package->type == "krtemplate" && package->name.empty());
    }
    // When a nameless template is present, the names are dropped and krpkg gets none.
    if (int status = operateKrpkg("create", all ? std::vector<std::string>() : names))
        return status;
    if (infos) {
        // The snapshots reported are the collected names, the empty one included, each marked
        // cached.
        for (const std::string& name : names) {
            infos->push_back(snapshotOf(name));
            infos->back().package.cached = true;
        }
    }
    return 0;
}

int KRASnapshotSystem::remove(const std::vector<std::string>& names)
{
    return operateKrpkg("remove", names);
}

int KRASnapshotSystem::update(const std::vector<std::string>& names)
{
    return operateKrpkg("update", names);
}
