// Where the VE statistics come from, shared by VEInfo and KRAVEInfoSystem:
// the kernel's load and CPU area of a VE, a VE's CPU counters (the node's
// for VE 0), the traffic tool's run and a process lister's run. Each keeps
// the texts and codes both callers report, so the two agree on every failure.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"
#include "common/ErrorMessage.h"
#include "common/GenExec.h"
#include "sys/ve/internal/VEStatReaders.h"

#include <cstdint>
#include <functional>

class KRASystemInfo;
class KRAVECPULoadStats;
struct VeCPU;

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

// The node's description as a caller reads it for the CPU clock: 0, or the
// code of the reader that failed.
using NodeDescription = int (*)(KRASystemInfo& node);

// The CPU counters of a VE, the one reading behind both getVECPUInfo.
// VE 0 is the node: the "cpu " counters of /proc/stat; a VeCPU keeps the
// low 32 bits of user, nice and system and is written only when they were
// read, a KRAVECPULoadStats gets what the node's reader wrote; starvation
// is never written; -14 with no text of its own when they cannot be read.
// Another VE: the node's clock from describe (its code when it fails),
// then the kernel's figures with idle and starvation in hundredths of a
// second: 0, or -14 ("cannot get cpuinfo : <reason>", a clock of 0 MHz
// among the reasons: it cannot convert).
KRA_EXPORT int readVECpu(int veid, NodeDescription describe, VeCPU& cpu);
KRA_EXPORT int readVECpu(int veid, NodeDescription describe, KRAVECPULoadStats& cpu);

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
