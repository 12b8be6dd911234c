/*
 * Gathers VE statistics for the local management interface from the kernel, the traffic and
 * process tools and the VE information readers. The interface operations report failure through
 * failed(), which copies the process-wide error text into the object's last error; the
 * system-information helpers leave only the process-wide text. getSysInfo chains the helpers and
 * stops at the first failing step. The CPU percentages come from two counter samples taken one
 * second apart.
 */
#include "sys/ve/KRAVEInfoSystem.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/internal/Clock.h"
#include "lib/clients-monitor/KRAQuotaRecords.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/clients-ve/KRAHNPartition.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "sys/internal/KernelCalls.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/ve/VEInfo.h"
#include "sys/ve/internal/VEStatSources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using namespace krasys_vestat;

namespace {

KRANetClass<int> netClassOf(const NetTransferLine& line)
{
    KRANetClass<int> record;
    record.key = line.trafficClass;
    record.transfer.input.bytes = int64_t(line.inBytes);
    record.transfer.input.packets = int64_t(line.inPackets);
    record.transfer.output.bytes = int64_t(line.outBytes);
    record.transfer.output.packets = int64_t(line.outPackets);
    return record;
}

// The private area's file system: false when it cannot be asked or has no blocks.
bool privateFigures(const KRAVECore& ve, struct statfs64& figures)
{
    const char* area = ve.getVEPrivate();
    // By short-circuit order, statfs is never called without a private area; a file system
    // reporting zero blocks counts as one that cannot be asked.
    return area && kernelCalls().statfs(area, &figures) == 0 && figures.f_blocks != 0;
}

int64_t kibOfBlocks(uint64_t blocks, uint64_t blockSize)
{
    // Multiplies before dividing, so any partial KiB is dropped only once: 1000 blocks of 4096
    // bytes give 4000 KiB.
    return int64_t(blocks * blockSize / 1024);
}

// The quota reader knew the usage: the room left bounds each total.
void boundByFreeRoom(KRAVEQuota& quota, const struct statfs64& figures)
{
    // The room is the free KiB plus what is already used, capped by the soft limit: 1000 free
    // blocks of 4096 bytes (4000 KiB) plus 500 used gives 4500, and a soft limit of 4000 makes the
    // total 4000.
    int64_t total = kibOfBlocks(figures.f_bfree, figures.f_bsize) + quota.diskspace.cur;
    quota.diskspace.total = std::min(total, quota.diskspace.soft);
    // Added as the kernel's 32-bit counts wrap, not as signed overflow.
    auto inodes = int32_t(uint32_t(quota.diskinodes.cur) + uint32_t(figures.f_ffree));
    quota.diskinodes.total = std::min(int32_t(quota.diskinodes.soft), inodes);
}

// The quota reader failed: the limits come from the VE's configuration and
// the usage from its file system.
void fromConfigAndFileSystem(const KRAVECore& ve, KRAVEQuota& quota, const struct statfs64& figures)
{
    // Any limit absent from the QoS list keeps whatever value quota already held.
    auto space = ve.qos.find("DISKSPACE");
    if (space != ve.qos.end()) {
        quota.diskspace.soft = space->getBarrier();
        quota.diskspace.hard = space->getLimit();
    }
    auto inodes = ve.qos.find("DISKINODES");
    if (inodes != ve.qos.end()) {
        quota.diskinodes.soft = inodes->getBarrier();
        quota.diskinodes.hard = inodes->getLimit();
    }
    auto ugid = ve.qos.find("QUOTAUGIDLIMIT");
    if (ugid != ve.qos.end())
        quota.quotaugidlimit.hard = ugid->getLimit();
    // Usage comes from the file system's used blocks and inodes, and the totals are the whole file
    // system, not the soft limits.
    quota.diskspace.total = kibOfBlocks(figures.f_blocks, figures.f_bsize);
    quota.diskspace.cur = kibOfBlocks(figures.f_blocks - figures.f_bfree, figures.f_bsize);
    quota.diskinodes.total = int64_t(figures.f_files);
    quota.diskinodes.cur = int64_t(figures.f_files - figures.f_ffree);
}

// increase × 100 ÷ sum, halves rounded up.
int64_t shareOf(int64_t increase, int64_t sum)
{
    // Adding 0.5 before floor rounds halves up: 1 of 8 gives 12.5 + 0.5, so 13.
    return int64_t(std::floor(double(increase) * 100.0 / double(sum) + 0.5));
}

// cpu_states holds the first sample, second the later one: cpu_states
// becomes the share of each state, system what the others leave of 100.
void toPercentages(KRAVECPULoadStats& states, const KRAVECPULoadStats& second)
{
    states.system = second.system - states.system;
    states.user = second.user - states.user;
    states.nice = second.nice - states.nice;
    states.idle = second.idle - states.idle;
    states.starvation = second.starvation - states.starvation;
    int64_t sum = states.system + states.user + states.nice + states.idle;
    // When no time passed in any counted state, all fields become zero rather than dividing by
    // zero.
    if (sum == 0) {
        states = KRAVECPULoadStats();
        return;
    }
    // E.g. increases of system 0, user 1, nice 4 and idle 3 (sum 8) give user 13, nice 50 and idle
    // 38; their total of 101 leaves system clamped to 0.
    states.user = shareOf(states.user, sum);
    states.idle = shareOf(states.idle, sum);
    states.nice = shareOf(states.nice, sum);
    // Starvation is a share of the same sum but is not part of the 100 that the other four make.
    states.starvation = shareOf(states.starvation, sum);
    // Rounded shares may together pass 100: system is then 0, never below.
    states.system = std::max<int64_t>(0, 100 - states.user - states.idle - states.nice);
}

} // namespace

KRAVEInfoSystem::~KRAVEInfoSystem() = default;

KRAVEInfo* KRAVEInfoSystem::getVEInfo()
{
    // A function-local static, built at the first call and destroyed at exit.
    static KRAVEInfoSystem instance;
    return &instance;
}

int KRAVEInfoSystem::failed(int code)
{
    // The code is returned unchanged, so callers can write return failed(code).
    fsetLastError(code, "%s", getErrorMessage());
    return code;
}

int KRAVEInfoSystem::getNetInfo(int veid, KRANetInfo* info)
{
    int result = runTrafficTool(
        veid, [info](const NetTransferLine& line) { info->classes.push_back(netClassOf(line)); });
    return result == 0 ? 0 : failed(result);
}

int KRAVEInfoSystem::getQuota(int veid, KRAVEQuota* quota)
{
    // No access and an unknown VE both give -1 with "invalid veid".
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->getVE(veid) : nullptr);
    if (!ve) {
        setErrorMessage("invalid veid");
        return failed(-1);
    }
    // The reader runs first, but its code is used only when the file system also cannot be asked.
    int read = getQuotaInfo(veid, *quota, true);
    struct statfs64 figures = {};
    if (!privateFigures(*ve, figures)) {
        if (read != 0)
            return failed(read);
        // With reader figures but no file system to bound them, the totals become the soft limits.
        quota->diskspace.total = quota->diskspace.soft;
        quota->diskinodes.total = quota->diskinodes.soft;
        return 0;
    }
    if (read == 0)
        boundByFreeRoom(*quota, figures);
    else
        fromConfigAndFileSystem(*ve, *quota, figures);
    return 0;
}

int KRAVEInfoSystem::getNetTransfersBlock(std::unordered_map<int, KRANetInfo>& transfers)
{
    // -1 asks for every VE; lines are grouped by their own VE id, creating a map entry for each
    // new id.
    return runTrafficTool(-1, [&transfers](const NetTransferLine& line) {
        transfers[line.veid].classes.push_back(netClassOf(line));
    });
}

int KRAVEInfoSystem::getQuotaInfo(int veid, KRAVEQuota& quota, bool withUgid)
{
    VEQuotaInfo info;
    int result = VEInfo::getQuotaInfo(veid, info, withUgid ? 1 : 0);
    if (result != 0)
        return result;
    quota.diskspace.cur = int64_t(info.spaceUsed);
    quota.diskspace.soft = int64_t(info.spaceSoft);
    quota.diskspace.hard = int64_t(info.spaceHard);
    quota.diskinodes.cur = int64_t(info.inodesUsed);
    quota.diskinodes.soft = int64_t(info.inodesSoft);
    quota.diskinodes.hard = int64_t(info.inodesHard);
    quota.quotaugidlimit.cur = info.ugid.ugidCount;
    quota.quotaugidlimit.hard = info.ugid.ugidLimit;
    return 0;
}

int KRAVEInfoSystem::getSysInfo(int veid, KRASystemStats* stats, bool skipCpu)
{
    // VE 0 is the node itself, taken as a dummy VE rather than asked of the access.
    std::unique_ptr<KRAVECore> ve(veid == 0  ? KRAVEAccess::getDummyVE(0)
                                  : veaccess ? veaccess->getVE(veid)
                                             : nullptr);
    if (!ve) {
        setErrorMessage("invalid veid");
        return -1;
    }
    KRAHWSystem& system = stats->system;
    int result = getProcessesStats(*ve, system.processes);
    if (result == 0)
        result = getVELoadAvg(veid, system.loadavg);
    if (result == 0)
        result = getUptime(*ve, system.uptime);
    // The count goes through a local and is written back even when an earlier step failed, in
    // which case it is unchanged.
    int users = system.users;
    if (result == 0)
        result = getUsersCount(*ve, users);
    system.users = users;
    if (result != 0 || skipCpu)
        return result;
    result = getVECPUInfo(veid, *stats);
    // Memory and swap are gathered only for the node (veid 0).
    if (result != 0 || veid != 0)
        return result;
    KRAHNSizeStatistics memory, swap;
    result = KRAHWMSystem::getMemoryInfo(memory, swap);
    if (result != 0)
        return result;
    stats->memory.memory.used = memory.used;
    stats->memory.memory.total = memory.total;
    stats->memory.swap.used = swap.used;
    stats->memory.swap.total = swap.total;
    return 0;
}

int KRAVEInfoSystem::getProcessesStats(const KRAVECore& ve, KRAProcessesStats& stats)
{
    const int veid = ve.veid();
    const std::string id = std::to_string(veid);
    // The node listing takes every process; a VE's listing adds -E with its id.
    const char* node[] = {krasys_paths::kKrps, "xah", "-eo", "stat", nullptr};
    const char* inVE[] = {krasys_paths::kKrps, "xah", "-E", id.c_str(), "-eo", "stat", nullptr};
    HWExec lister;
    // The last flag marks the node listing, the only one that counts the lister itself.
    return countProcesses(lister, veid == 0 ? node : inVE, veid, veid == 0, stats);
}

int KRAVEInfoSystem::getVELoadAvg(int veid, KRASystemLoadAvg& load)
{
    if (veid == 0)
        return KRAHWMSystem::getHwLoadAvg(load);
    VELoadAvg figures;
    int result = VEInfo::getVELoadAvg(veid, figures);
    if (result != 0)
        return result;
    load.l1 = figures.l1;
    load.l2 = figures.l2;
    load.l3 = figures.l3;
    return 0;
}

int KRAVEInfoSystem::getUptime(const KRAVECore& ve, double& seconds)
{
    return VEInfo::getUptime(ve, seconds);
}

int KRAVEInfoSystem::getUsersCount(const KRAVECore& ve, int& count)
{
    count = 0;
    return VEInfo::getUsersCount(ve, count);
}

int KRAVEInfoSystem::getVECPUInfo(int veid, KRAVECPULoadStats& stats)
{
    // The clock alone: the processor fields of the node's description.
    return readVECpu(veid, &KRAHWMSystem::getOsInfo, stats);
}

int KRAVEInfoSystem::getVECPUInfo(int veid, KRASystemStats& stats)
{
    int result = getVECPUInfo(veid, stats.cpu_states);
    if (result != 0)
        return result;
    // The clock's pause sleeps again for what a signal leaves of it.
    kracommon_clock::sleep(1);
    // The second sample goes into cpu_load and stays there as raw counters; only cpu_states is
    // turned into percentages against it.
    result = getVECPUInfo(veid, stats.cpu_load);
    if (result != 0)
        return result;
    toPercentages(stats.cpu_states, stats.cpu_load);
    return 0;
}
