// Where the VE statistics come from, shared by VEInfo and KRAVEInfoSystem:
// the kernel's load and CPU area of a VE, the cycle conversion, the traffic
// tool's run and a process lister's run. Each keeps the texts and codes
// both callers report, so the two agree on every failure.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"
#include "common/ErrorMessage.h"
#include "common/GenExec.h"
#include "sys/ve/internal/VEStatReaders.h"

#include <cstdint>
#include <functional>

namespace krasys_vestat {

// The kernel's load and CPU figures of a VE; idle and starvation in cycles.
struct KernelLoad {
    uint32_t user = 0;
    uint32_t nice = 0;
    uint32_t system = 0;
    uint64_t idle = 0;
    uint64_t starvation = 0;
    double load[3] = {};
};

// Little-endian fields of the kernel's areas.
KRA_EXPORT uint32_t le32(const unsigned char* at);
KRA_EXPORT uint64_t le64(const unsigned char* at);

// 0, or -1 with errno.
KRA_EXPORT int kernelLoad(int veid, KernelLoad& out);
// cycles × 100 ÷ (mhz × 1,000,000): hundredths of a second. In 128 bits, so
// that long idle times do not wrap; mhz is not 0.
KRA_EXPORT uint64_t cyclesToHundredths(uint64_t cycles, uint64_t mhz);
// The CPU figures of a VE with idle and starvation in hundredths of a
// second at the node's clock of mhz: 0, or -14 ("cannot get cpuinfo :
// <reason>", a clock of 0 MHz among the reasons: it cannot convert).
KRA_EXPORT int kernelCpu(int veid, int mhz, KernelLoad& out);

// The counters into a record of the same five names (VeCPU, KRAVECPULoadStats).
template <class Cpu>
void copyCpu(const KernelLoad& load, Cpu& cpu)
{
    cpu.user = load.user;
    cpu.nice = load.nice;
    cpu.system = load.system;
    cpu.idle = static_cast<decltype(cpu.idle)>(load.idle);
    cpu.starvation = static_cast<decltype(cpu.starvation)>(load.starvation);
}

// The traffic tool for every VE (veid < 0) or for one: each line read is
// handed to store. 0, or -12 ("error running iptables utility", or the
// tool's wait text); what was stored before stays.
KRA_EXPORT int runTrafficTool(int veid, const std::function<void(const NetTransferLine&)>& store);

// Starts the lister and counts its lines into counts, the lister itself
// taken out when subtract: 0, or -15 ("error running ps utility for VE
// <id>") when it cannot start or fails.
template <class Counts>
int countProcesses(GenExec& lister, const char* const* argv, int veid, bool subtract,
                   Counts& counts)
{
    bool ran = lister.exec(GenExec::STREAM_OUT, argv, nullptr) == 0;
    if (ran) {
        while (const char* line = lister.gets(GenExec::STREAM_OUT))
            countProcessLine(line, counts);
        if (subtract)
            subtractLister(counts);
        ran = lister.wait() == 0;
    }
    if (!ran) {
        setErrorMessage("error running ps utility for VE %d", veid);
        return -15;
    }
    return 0;
}

} // namespace krasys_vestat
