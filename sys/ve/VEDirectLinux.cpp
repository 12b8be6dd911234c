/*
 * Reads and saves node and VE configuration files and works out each VE's state directly from the
 * node: configuration names in the scripts directory, lock files, the kernel's running list or the
 * veinfo file, and the mount table. updateVEInList drives this. It widens the mask, refreshes
 * configurations (recording each VE root in m_veRoots), and gathers transitions, running and
 * mounted VEs into a statuses map. It then falls back to per-VE checks, writes changed states and
 * transitions, and erases entries that got no status. updateVEStatus works out one VE from the
 * check functions alone.
 */
#include "sys/ve/VEDirectLinux.h"

#include "common/FileUtils.h"
#include "common/internal/CLocale.h"
#include "common/internal/UniqueHandle.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRADirectVEConfigPacker.h"
#include "lib/vemodel/KRAVEStateNames.h"
#include "sys/internal/KernelCalls.h"
#include "sys/internal/MountTable.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/KRLinDevice.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

using kracommon_files::UniqueDir;

namespace {

// The platform's VE file system, as statfs names it.
const long kKRFSMagic = 0x4B524653;
// The kernel's "is running" probe of a VE.
const int kProbeRunning = 8;
// States and type of the status codes.
const int kNonexistent = 1;
const int kConfigured = 2;
const int kDown = 3;
const int kMounted = 4;
const int kRunning = 5;
// A flag ORed onto a state, not a state of its own: mounted and repairing is 4 | 0x100 = 0x104.
const int kRepairing = 0x100;
const int kRepairedType = 5;
// Kernel id buffers start here and double.
const int kRunVEsStart = 1024;

// A status first used in an update: not seen yet, no transition.
KRAVEStatus& statusOf(std::map<int, KRAVEStatus>& statuses, int veid)
{
    // emplace leaves an existing status untouched, so each later step refines what earlier steps
    // set.
    return statuses.emplace(veid, KRAVEStatus(kNonexistent, 0)).first->second;
}

// The decimal number that name holds before suffix, the whole name read:
// digits only (no sign, blank or overflow), so every id is a VE's.
bool idBeforeSuffix(const char* name, const char* suffix, int* id)
{
    // "101.conf" with suffix ".conf" gives 101, and "0101.conf" gives 101 too; "-1.conf", ".conf"
    // and "101.conf~" are refused.
    long value = 0;
    const char* p = name;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return false;
    }
    if (p == name || std::strcmp(p, suffix) != 0)
        return false;
    *id = static_cast<int>(value);
    return true;
}

// One of the two process-wide file buffers: kept and grown between reads.
struct FileBuffer {
    char* data = nullptr;
    int capacity = 0;
    ~FileBuffer() { free(data); }

    // The file's content, NUL-terminated; null when it cannot be read.
    const char* read(const std::string& path)
    {
        // data and capacity are passed by address, so a read can replace the kept buffer with a
        // larger one that later reads reuse.
        return readFullFile(path.c_str(), &data, &capacity) < 0 ? nullptr : data;
    }
};

FileBuffer& veinfoBuffer()
{
    // Function-local statics, one per file, built on first use and shared by every instance.
    static FileBuffer buffer;
    return buffer;
}

FileBuffer& mountsBuffer()
{
    static FileBuffer buffer;
    return buffer;
}

// The VE root as the mount table shows it: links and "." resolved when
// the root exists, as written otherwise, no trailing "/".
std::string canonicalRoot(const char* root)
{
    // realpath allocates its result, released through free; when it fails the root is used as
    // written.
    std::unique_ptr<char, void (*)(void*)> real(realpath(root, nullptr), free);
    std::string key = real ? real.get() : root;
    // "/a/b//" becomes "/a/b"; "/" stays "/" because one character is always kept.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

} // namespace

// ---- configuration files and the list of configured VEs

int VEDirectLinux::saveKRConfig(const KRAKRConfig& config)
{
    KRADirectKRConfigPacker packer(config);
    const std::string path = krasys_paths::onNode(krasys_paths::kKRConfig);
    // false: the node configuration may overwrite an existing file.
    return saveConfig(packer, KRADirectRawFilePath(path.c_str()), false);
}

int VEDirectLinux::saveVEConfig(int veid, const KRAVEConfig& config, bool mustNotExist)
{
    KRADirectVEConfigPacker packer(config, nullptr);
    return saveConfig(packer, DirectVEConfigPath(veid), mustNotExist);
}

int VEDirectLinux::updateVEConfig(int veid, KRAVMAccessBufs& bufs, KRAConfigEntry& entry,
                                  bool force)
{
    // The cache writer's usual case, an unchanged file, costs one stat and
    // no packer.
    const DirectVEConfigPath path(veid);
    time_t mtime = 0;
    // A forced update, an entry with offset -1 or a failed stat always goes to the packer;
    // otherwise the file time is compared as 32 bits, and a match returns 1 for unchanged.
    if (!force && entry.offset != -1 && path.getModificationTime(&mtime) == 0 &&
        entry.mtime.time == static_cast<int32_t>(mtime))
        return 1;
    KRADirectVEConfigPacker packer(&bufs, nullptr);
    return updateConfig(entry, packer, path, force);
}

int VEDirectLinux::updateKRConfig(KRAVMAccessBufs& bufs, KRAConfigEntry& entry, bool force)
{
    KRADirectKRConfigPacker packer(&bufs);
    const std::string path = krasys_paths::onNode(krasys_paths::kKRConfig);
    return updateConfig(entry, packer, KRADirectRawFilePath(path.c_str()), force);
}

int VEDirectLinux::getVEIDsList(int* mask, IDRangeArray* ids)
{
    const std::string dirPath = krasys_paths::onNode(krasys_paths::kKRScriptsDir);
    struct stat info;
    // The directory's modification time changes when files are added or removed there, so it tells
    // whether a rescan is needed.
    if (stat(dirPath.c_str(), &info) != 0)
        return -1;
    // Unchanged directory and no request for configs: ids and mask are left as they are.
    if (info.st_mtime == m_scriptsMtime && (*mask & kVEUpdateConfigs) == 0)
        return 0;
    UniqueDir dir(opendir(dirPath.c_str()));
    if (!dir)
        return -1;
    // The set is rebuilt from scratch, so a removed .conf file drops out.
    ids->clear();
    while (const dirent* item = readdir(dir.get())) {
        int veid = 0;
        if (idBeforeSuffix(item->d_name, ".conf", &veid))
            ids->insert(static_cast<unsigned>(veid));
    }
    // The time is recorded only after a full scan, and kVEUpdateConfigs is set so the caller goes
    // on to refresh the configurations.
    m_scriptsMtime = info.st_mtime;
    *mask |= kVEUpdateConfigs;
    return 0;
}

KRARawConfig* VEDirectLinux::getKRARawConfigByPath(const char* path)
{
    return readByPath(
        path, [](KRAVMAccessBufs* bufs) { return KRADirectKRARawConfigPacker<KRARawConfig>(bufs); },
        [](KRAVMAccessBufs* bufs, int offset) { return new KRARawConfig(bufs, offset); });
}

int VEDirectLinux::saveKRARawConfigByPath(const KRARawConfig& config, const char* path,
                                          bool mustNotExist)
{
    if (path == nullptr)
        return -1;
    KRADirectKRARawConfigPacker<KRARawConfig> packer(config);
    return saveConfig(packer, KRADirectRawFilePath(path), mustNotExist);
}

// ---- statuses

int VEDirectLinux::updateVEInList(KRAVEList& list, int mask, const IDRangeArray& ids)
{
    const time_t now = time(nullptr);
    std::map<int, KRAVEStatus> statuses;
    // Existence needs mounts and running, and mounts need running: a mask holding only
    // kVEUpdateExistence ends up with all three.
    if (mask & kVEUpdateExistence)
        mask |= kVEUpdateMounts | kVEUpdateRunning;
    if (mask & kVEUpdateMounts)
        mask |= kVEUpdateRunning;
    const bool existence = (mask & kVEUpdateExistence) != 0;
    const bool transitions = (mask & kVEUpdateTransitions) != 0;

    // Configurations first, so the roots in m_veRoots are current when updateMounts matches mount
    // points.
    if (mask & kVEUpdateConfigs) {
        for (auto it = ids.begin_perve(); it != ids.end(); ++it)
            updateVEParameters(static_cast<int>(*it), list, now, (mask & kVEUpdateForce) != 0);
    }
    // Transitions before running: a VE that has only a lock is added to the list here, and
    // updateRunning only marks entries the list holds.
    if (transitions)
        updateTransitions(list, statuses);
    if (mask & kVEUpdateRunning)
        updateRunning(existence, list, statuses);
    // Mounts after running: updateMounts raises only states up to kDown, so a VE already found
    // running stays running.
    if (mask & kVEUpdateMounts)
        updateMounts(statuses);

    for (auto it = ids.begin_perve(); it != ids.end(); ++it) {
        const int veid = static_cast<int>(*it);
        const KRAVEEntry* stored = list[veid];
        if (stored == nullptr)
            continue;
        const KRAVEStatus cur = stored->status();
        // The VE object only when a check needs it: an update of an
        // unchanged node builds none.
        std::unique_ptr<KRAVECore> built;
        // Built on the first check that needs it and reused by the later checks for the same VE.
        auto ve = [&]() -> const KRAVECore& {
            if (!built)
                built.reset(new KRAVECore(*list[veid], list.getKRConfig(), list.getAccessBufs()));
            return *built;
        };
        KRAVEStatus& fresh = statusOf(statuses, veid);
        // The statfs probe runs only for a VE the list had as nonexistent and no source found
        // mounted or running.
        if (fresh.state <= kDown && cur.state == kNonexistent && checkMountState(ve()))
            fresh.state = kMounted;
        // A fresh state of 1 with the private area a directory becomes kDown (3); without one it
        // becomes kConfigured (2).
        if (fresh.state <= kDown && (existence || cur.state == kNonexistent ||
                                     (transitions && cur.transition != fresh.transition)))
            fresh.state = checkExistState(ve()) ? kDown : kConfigured;
        // The repair flag is added only to down, mounted and running states.
        if (fresh.state > kConfigured && checkRepairState(ve()))
            fresh.state |= kRepairing;
        // Entries are taken again before each write: storing may move them.
        if (fresh.state > kNonexistent && fresh.state != cur.state) {
            // kNonexistent is never written: a VE found by nothing keeps its stored state.
            list[veid]->setState(fresh.state);
            list.mtime = now;
        }
        if (transitions && fresh.transition != cur.transition) {
            list[veid]->setTransition(fresh.transition);
            list.mtime = now;
        }
    }

    // Removal in one pass: the entries after a removed one move up one place.
    const bool complete = (mask & kVEUpdateComplete) != 0;
    // i advances only past kept entries; after an erase the same index holds the next entry.
    for (int i = 0; i < static_cast<int>(list.size());) {
        const KRAVEEntry* entry = list.getByIndex(i);
        const int veid = entry ? entry->veid() : 0;
        // A partial update keeps entries outside ids; a complete one erases any listed VE that no
        // step gave a status.
        if (entry == nullptr || (!complete && !ids.contain(static_cast<unsigned>(veid))) ||
            statuses.count(veid) != 0) {
            ++i;
            continue;
        }
        KRAVEListIterator at(&list, i);
        list.erase(at);
        list.mtime = now;
    }
    return 0;
}

void VEDirectLinux::updateVEParameters(int veid, KRAVEList& list, time_t now, bool force)
{
    KRAVMAccessBufs* bufs = list.getAccessBufs();
    const KRAVEEntry* stored = list[veid];
    if (bufs == nullptr || stored == nullptr)
        return;
    KRAConfigEntry config = stored->config();
    // Any non-zero result, 1 for an unchanged file included, stores nothing and leaves the root
    // map as it was.
    if (updateVEConfig(veid, *bufs, config, force) != 0)
        return;
    // Looked up again: the update wrote into bufs, and storing may move entries.
    KRAVEEntry* entry = list[veid];
    if (entry == nullptr)
        return;
    entry->setConfig(config);
    list.mtime = now;
    const KRAVECore ve(*entry, list.getKRConfig(), bufs);
    // The root is stored in canonical form so that it matches mount points read from the mount
    // table.
    const char* root = ve.getVERoot();
    // realpath, not a change of directory: the process's working directory,
    // on which running in a VE relies, never moves.
    if (root != nullptr)
        m_veRoots[canonicalRoot(root)] = veid;
}

int VEDirectLinux::updateTransitions(KRAVEList& list, std::map<int, KRAVEStatus>& statuses)
{
    const KRAKRConfig* node = list.getKRConfig();
    const char* lockDir = node ? node->getLockDir() : nullptr;
    if (lockDir == nullptr)
        return -1;
    UniqueDir dir(opendir(lockDir));
    if (!dir)
        return -1;
    while (const dirent* item = readdir(dir.get())) {
        int veid = 0;
        int transition = 0;
        // Only "<digits>.lck" names count, and only when the lock's holder process is alive.
        if (!idBeforeSuffix(item->d_name, ".lck", &veid) ||
            readTransition(lockDir, veid, &transition) != 0)
            continue;
        // A VE being created enters the list through its lock.
        list[veid];
        // Giving the VE a status here also keeps its entry from the removal pass.
        statusOf(statuses, veid).transition = transition;
    }
    return 0;
}

int VEDirectLinux::readTransition(const char* lockDir, int veid, int* transition)
{
    *transition = 0;
    if (lockDir == nullptr)
        return -1;
    std::ifstream in(std::string(lockDir) + "/" + std::to_string(veid) + ".lck");
    if (!in)
        return -1;
    // Classic numeric formatting, so the pid parses the same under any global locale.
    const kracommon_locale::ClassicNumbers classic(in);
    long pid = 0;
    std::string word;
    // A lock without a leading number gets pid 0 and is refused below; clear() lets the word still
    // be read after a failed number.
    if (!(in >> pid))
        pid = 0;
    in.clear();
    in >> word;
    struct stat info;
    // The holder must still have an entry under the proc directory; a stale lock gives -1 with the
    // transition left at 0.
    if (pid <= 0 ||
        stat((std::string(krasys_paths::kProcDir) + std::to_string(pid)).c_str(), &info) != 0)
        return -1;
    *transition = getVETransitionByString(word);
    return 0;
}

int VEDirectLinux::updateRunning(int fromVeinfo, KRAVEList& list,
                                 std::map<int, KRAVEStatus>& statuses)
{
    IDRangeArray running;
    // fromVeinfo chooses the veinfo file; otherwise the kernel's id list is used.
    if ((fromVeinfo ? getRealRunVEs(running) : getRunVEs(running)) != 0)
        return -1;
    for (auto it = running.begin_perve(); it != running.end(); ++it) {
        const int veid = static_cast<int>(*it);
        const KRAVEEntry* entry = list[veid];
        // The device also lists VEs on their way up or down: only a VE
        // already known mounted or running is taken from it.
        if (entry != nullptr && (fromVeinfo || entry->state() > kDown))
            statusOf(statuses, veid).state = kRunning;
    }
    return 0;
}

int VEDirectLinux::getRunVEs(IDRangeArray& ids)
{
    std::vector<uint32_t> buffer(kRunVEsStart);
    for (;;) {
        const int capacity = static_cast<int>(buffer.size());
        KRLinVeidsRecord record = {capacity, buffer.data()};
        int count = krLinGetVeidsCall(&record);
        if (count < 0) {
            // Fallback when the id call fails: the counter call fills the buffer and gives a byte
            // count, 4 per id.
            const int bytes = krLinUbstatCall(kKRLinCounterVEs, 0, 0, buffer.data(),
                                              static_cast<unsigned long>(capacity) * 4);
            if (bytes < 0)
                return -1;
            // Only a count that fits the buffer is used; a larger one asks
            // for a larger buffer.
            count = bytes / 4 < capacity ? bytes / 4 : capacity + 1;
        }
        if (count <= capacity) {
            ids.clear();
            for (int i = 0; i < count; ++i)
                ids.insert(buffer[static_cast<size_t>(i)]);
            return 0;
        }
        // A count that keeps growing stops here instead of taking memory
        // without end.
        if (capacity >= kMaxRunVEs)
            return -1;
        // Capacities run 1024, 2048, 4096 and so on, up to kMaxRunVEs.
        buffer.resize(static_cast<size_t>(capacity) * 2);
    }
}

int VEDirectLinux::getRealRunVEs(IDRangeArray& ids)
{
    const char* text = veinfoBuffer().read(krasys_paths::onNode(krasys_paths::kVEInfo));
    if (text == nullptr)
        return -1;
    ids.clear();
    // One VE per line, id first: "0\n101 ...\n102 ..." gives {101, 102}, and parsing stops at the
    // first line without a number in int range.
    for (const char* line = text; *line != '\0';) {
        char* end = nullptr;
        errno = 0;
        const long veid = strtol(line, &end, 10);
        if (end == line || errno != 0 || veid > INT_MAX || veid < INT_MIN)
            break;
        // 0 is the node itself; no VE has a negative id.
        if (veid > 0)
            ids.insert(static_cast<unsigned>(veid));
        const char* next = std::strchr(line, '\n');
        if (next == nullptr)
            break;
        line = next + 1;
    }
    return 0;
}

int VEDirectLinux::updateMounts(std::map<int, KRAVEStatus>& statuses)
{
    const char* text = mountsBuffer().read(krasys_paths::onNode(krasys_paths::kMounts));
    if (text == nullptr)
        return -1;
    std::string device, point, type;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline is taken whole and ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!krasys_files::readMountTableLine(line, device, point, type))
            continue;
        // Mount points are matched exactly against the roots updateVEParameters recorded, so a VE
        // whose configuration has not been refreshed in this process is never matched.
        auto found = m_veRoots.find(point);
        if (found != m_veRoots.end()) {
            KRAVEStatus& status = statusOf(statuses, found->second);
            if (status.state <= kDown)
                status.state = kMounted;
        }
    }
    return 0;
}

int VEDirectLinux::checkRunningState(const KRAVECore& ve)
{
    // Any failure other than ESRCH or ENOTTY still counts as running.
    if (krLinVEEnterCall(ve.veid(), kProbeRunning, 0) >= 0)
        return 1;
    return errno == ESRCH || errno == ENOTTY ? 0 : 1;
}

int VEDirectLinux::checkMountState(const KRAVECore& ve)
{
    const char* root = ve.getVERoot();
    struct statfs64 figures;
    // The root must report the platform file system type; a plain directory at that path counts as
    // not mounted.
    return root != nullptr && kernelCalls().statfs(root, &figures) == 0 &&
                   static_cast<long>(figures.f_type) == kKRFSMagic
               ? 1
               : 0;
}

int VEDirectLinux::checkExistState(const KRAVECore& ve)
{
    const char* area = ve.getVEPrivate();
    struct stat info;
    // A VE exists when its private area is a directory.
    return area != nullptr && stat(area, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int VEDirectLinux::checkRepairState(const KRAVECore& ve)
{
    return ve.getType().getType() == kRepairedType ? 1 : 0;
}

void VEDirectLinux::updateVEStatus(KRAVECore& ve, const KRAKRConfig& nodeConfig)
{
    // Checked in order, and the first match wins: running, then mounted, then down, otherwise
    // nonexistent.
    int state = checkRunningState(ve) ? kRunning
                : checkMountState(ve) ? kMounted
                : checkExistState(ve) ? kDown
                                      : kNonexistent;
    if (state > kNonexistent && checkRepairState(ve))
        state |= kRepairing;
    int transition = 0;
    // The result is ignored: a missing or stale lock leaves the transition at 0.
    readTransition(nodeConfig.getLockDir(), ve.veid(), &transition);
    ve.setStatus(KRAVEStatus(state, transition));
}
