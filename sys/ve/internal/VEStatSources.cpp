#include "sys/ve/internal/VEStatSources.h"

#include "common/HWExec.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/ve/VEInfo.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The load and CPU area: counters, times in cycles, then three averages,
// each a whole part and hundredths.
constexpr size_t kLoadAreaSize = 64;
constexpr size_t kUserAt = 0, kNiceAt = 4, kSystemAt = 8, kIdleAt = 16, kStarvationAt = 24;
constexpr size_t kLoadAt[3] = {40, 48, 56};

constexpr uint64_t kCyclesPerMHz = 1000000;

// cycles × 100 ÷ (mhz × 1,000,000): hundredths of a second. In 128 bits, so
// that long idle times do not wrap; mhz is not 0.
uint64_t cyclesToHundredths(uint64_t cycles, uint64_t mhz)
{
    using wide = unsigned __int128;
    return uint64_t(wide(cycles) * 100 / (wide(mhz) * kCyclesPerMHz));
}

// The kernel's CPU figures of a VE, idle and starvation converted at the
// node's clock of mhz: 0, or -14 with the reason.
int kernelCpu(int veid, int mhz, krasys_vestat::KernelLoad& out)
{
    if (mhz <= 0) {
        setErrorMessage("cannot get cpuinfo : %s", "cpu MHz unknown");
        return -14;
    }
    if (krasys_vestat::kernelLoad(veid, out) != 0) {
        setErrorMessage("cannot get cpuinfo : %s", strerror(errno));
        return -14;
    }
    out.idle = cyclesToHundredths(out.idle, uint64_t(mhz));
    out.starvation = cyclesToHundredths(out.starvation, uint64_t(mhz));
    return 0;
}

// The node's counters into its reader's own record, written as it writes them.
int nodeCpu(KRAVECPULoadStats& cpu)
{
    return KRAHWMSystem::getCPUUsage(cpu) == 0 ? 0 : -14;
}

// The node's counters into the narrower VE record, only once they were read.
int nodeCpu(VeCPU& cpu)
{
    KRAHWCPULoadStats node;
    if (KRAHWMSystem::getCPUUsage(node) != 0)
        return -14;
    cpu.user = uint32_t(node.user);
    cpu.nice = uint32_t(node.nice);
    cpu.system = uint32_t(node.system);
    cpu.idle = uint64_t(node.idle);
    return 0;
}

// Cpu is VeCPU or KRAVECPULoadStats: the same five names, their own widths.
template <class Cpu>
int readCpu(int veid, krasys_vestat::NodeDescription describe, Cpu& cpu)
{
    if (veid == 0)
        return nodeCpu(cpu);
    KRASystemInfo node;
    int described = describe(node);
    if (described != 0)
        return described;
    krasys_vestat::KernelLoad load;
    int read = kernelCpu(veid, node.cpuMhz, load);
    if (read != 0)
        return read;
    cpu.user = load.user;
    cpu.nice = load.nice;
    cpu.system = load.system;
    cpu.idle = static_cast<decltype(cpu.idle)>(load.idle);
    cpu.starvation = static_cast<decltype(cpu.starvation)>(load.starvation);
    return 0;
}

} // namespace

namespace krasys_vestat {

uint32_t le32(const unsigned char* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint64_t le64(const unsigned char* at)
{
    return uint64_t(le32(at)) | uint64_t(le32(at + 4)) << 32;
}

int kernelLoad(int veid, KernelLoad& out)
{
    unsigned char area[kLoadAreaSize] = {};
    KRLinLoadRecord record = {veid, area};
    if (krLinDeviceCall(kKRLinLoadCommand, &record) < 0)
        return -1;
    out.user = le32(area + kUserAt);
    out.nice = le32(area + kNiceAt);
    out.system = le32(area + kSystemAt);
    out.idle = le64(area + kIdleAt);
    out.starvation = le64(area + kStarvationAt);
    for (int i = 0; i < 3; ++i) {
        auto whole = int32_t(le32(area + kLoadAt[i]));
        auto hundredths = int32_t(le32(area + kLoadAt[i] + 4));
        out.load[i] = whole + hundredths * 0.01;
    }
    return 0;
}

int readVECpu(int veid, NodeDescription describe, VeCPU& cpu)
{
    return readCpu(veid, describe, cpu);
}

int readVECpu(int veid, NodeDescription describe, KRAVECPULoadStats& cpu)
{
    return readCpu(veid, describe, cpu);
}

int runTrafficTool(int veid, const std::function<void(const NetTransferLine&)>& store)
{
    const std::string id = std::to_string(veid);
    const char* one[] = {krasys_paths::kKrnetstat, "-v", id.c_str(), nullptr};
    const char* all[] = {krasys_paths::kKrnetstat, nullptr};
    HWExec tool;
    if (tool.exec(GenExec::STREAM_OUT, veid < 0 ? all : one, nullptr) != 0) {
        setErrorMessage("error running iptables utility");
        return -12;
    }
    tool.gets(GenExec::STREAM_OUT); // the header
    while (const char* line = tool.gets(GenExec::STREAM_OUT)) {
        NetTransferLine parsed;
        if (readNetTransferLine(line, parsed))
            store(parsed);
    }
    return tool.wait() == 0 ? 0 : -12;
}

} // namespace krasys_vestat
