#include "sys/ve/internal/VEStatSources.h"

#include "common/HWExec.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/KRLinDevice.h"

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

uint64_t cyclesToHundredths(uint64_t cycles, uint64_t mhz)
{
    using wide = unsigned __int128;
    return uint64_t(wide(cycles) * 100 / (wide(mhz) * kCyclesPerMHz));
}

int kernelCpu(int veid, int mhz, KernelLoad& out)
{
    if (mhz <= 0) {
        setErrorMessage("cannot get cpuinfo : %s", "cpu MHz unknown");
        return -14;
    }
    if (kernelLoad(veid, out) != 0) {
        setErrorMessage("cannot get cpuinfo : %s", strerror(errno));
        return -14;
    }
    out.idle = cyclesToHundredths(out.idle, uint64_t(mhz));
    out.starvation = cyclesToHundredths(out.starvation, uint64_t(mhz));
    return 0;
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
