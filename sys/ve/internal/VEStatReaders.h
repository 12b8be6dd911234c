// The texts behind the VE statistics read into records: the traffic tool's
// lines, the quota tool's "show" output, a process lister's state column,
// the first line of /proc/uptime, the host name's line and the kernel's
// list of VEs with their addresses. They take text, not runs, so that the
// fuzz target and the tests feed them any bytes; VEInfo and
// KRAVEInfoSystem start the tools and open the files.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>

struct VEQuotaInfo;

namespace krasys_vestat {

// One line of the traffic tool after its header.
struct NetTransferLine {
    int veid = 0;
    int trafficClass = 0;
    uint64_t inBytes = 0;
    uint64_t inPackets = 0;
    uint64_t outBytes = 0;
    uint64_t outPackets = 0;
};
// False for a line without all six numbers.
KRA_EXPORT bool readNetTransferLine(const char* line, NetTransferLine& out);

// The quota tool's "show" output, fed line by line in order: line index 0
// is the disk-space line, 1 the inode line; 2 to 6 (the per-user and
// per-group summary) only withUgid. A line that does not match its format
// leaves its fields alone; lines past the last known one are ignored.
KRA_EXPORT void readQuotaToolLine(int index, const char* line, VEQuotaInfo& info, bool withUgid);

// Counts one line of a process lister's "stat" column: total, and the
// counter of its first character (R, Z, S, I, D, T). Counts is
// VEProcessCountInfo or KRAProcessesStats: the same seven counters.
template <class Counts>
void countProcessLine(const char* line, Counts& counts)
{
    ++counts.total;
    switch (line[0]) {
    case 'R': ++counts.run; break;
    case 'Z': ++counts.zombie; break;
    case 'S': ++counts.sleep; break;
    case 'I': ++counts.idle; break;
    case 'D': ++counts.uninterrupt; break;
    case 'T': ++counts.stopped; break;
    default: break;
    }
}
// The listing process saw itself running: taken out of total and run, each
// only when it counted something (a lister that printed nothing did not).
template <class Counts>
void subtractLister(Counts& counts)
{
    if (counts.total > 0)
        --counts.total;
    if (counts.run > 0)
        --counts.run;
}

// The uptime in seconds from /proc/uptime's first line; false when it does
// not start with a number.
KRA_EXPORT bool readUptime(const char* line, double& seconds);

// The first word of the host name's line, at most 255 characters; false
// for a line without one.
KRA_EXPORT bool readHostname(const char* line, std::string& name);

// The VE of the first line of text that holds address as a whole field
// (after the line's start or white space, before white space or the text's
// end): 1 and its leading integer in *veid, else 0. An empty address is
// never found.
KRA_EXPORT int findAddressOwner(const char* text, const char* address, int* veid);

} // namespace krasys_vestat
