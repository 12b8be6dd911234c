// Bytes as the output lines of the package and backup tools: krpkg's lines
// through each handler of the package manager, the snapshot listing, and
// krrestore -l lines with and without latest-only folding, krbackup's new
// backup line among them. Invariants: nothing crashes or leaks; a line adds
// at most one record (a snapshot line exactly one); the folded groups count
// every parsed line once, each keeping the newest of its lines, and no two
// neighbouring groups share a VE and node.
#include "FuzzSupport.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/DRASnapshotInfo.h"
#include "sys/backup/internal/BackupLines.h"
#include "sys/content/KRAPackageManagerSystem.h"
#include "sys/content/KRASnapshotSystem.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using Manager = KRAPackageManagerSystem;

// Each list handler adds at most one record for the line.
void listHandlers(const std::string& line)
{
    static const Manager::LineHandler kHandlers[] = {&Manager::parseOperationPkgs,
                                                     &Manager::parseListTmpls};
    for (Manager::LineHandler handler : kHandlers) {
        vptr_vector<DRAPackage> result;
        check(handler(line.c_str(), &result) != 0, "a handler asks for more");
        check(result.size() <= 1, "a package line adds at most one record");
    }
    Manager::InfoTmplRmps rpms;
    vptr_vector<DRAPackage> result;
    rpms.result = &result;
    rpms.osTemplate = "os";
    Manager::parseInfoTmplRmps(line.c_str(), &rpms);
    check(result.size() <= 1, "a package list line adds at most one record");
    std::vector<DRASnapshotInfo> snapshots;
    KRASnapshotSystem::parseList(line.c_str(), &snapshots);
    check(snapshots.size() == 1, "a snapshot line adds one record");
}

void checkGroups(const std::vector<Backup>& parsed, const std::vector<Backup>& groups)
{
    size_t first = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        check(groups[i].count >= 1, "a group holds a line");
        check(i == 0 || !groups[i].equalNodeVE(groups[i - 1]), "neighbouring groups differ");
        size_t end = first + static_cast<size_t>(groups[i].count);
        check(end <= parsed.size(), "groups count parsed lines only");
        for (size_t j = first; j < end; ++j) {
            check(parsed[j].equalNodeVE(groups[i]), "a group's lines share VE and node");
            check(parsed[j].time <= groups[i].time, "a group keeps its newest line");
        }
        first = end;
    }
    check(first == parsed.size(), "a group's count equals its lines");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    DRAPackageKRTemplate tmpl;
    DRAPackageRpm rpm;
    Manager::InfoTmpl tmplState;
    tmplState.record = &tmpl;
    Manager::InfoRpm rpmState;
    rpmState.record = &rpm;
    std::vector<Backup> parsed;
    std::vector<Backup> groups;
    {
        krasys_backup::LatestBackups latest(groups);
        for (std::string line; std::getline(text, line);) {
            listHandlers(line);
            Manager::parseInfoTmpl(line.c_str(), &tmplState);
            Manager::parseInfoRpm(line.c_str(), &rpmState);
            std::string tag;
            if (krasys_backup::archivedTag(line, tag))
                check(line.find("archived VEs: ") != std::string::npos, "a tag line names it");
            Backup backup;
            if (!krasys_backup::parseBackupLine(line, backup))
                continue;
            check(backup.type == 1 || backup.type == 2 || backup.type == 4, "a known type");
            check(!backup.id.empty() && !backup.node.id.empty(), "a tag and a node");
            parsed.push_back(backup);
            latest.add(backup);
        }
    }
    checkGroups(parsed, groups);
    return 0;
}
