// The node's kernel texts read into records: /proc/meminfo, /proc/cpuinfo,
// /proc/stat, /proc/loadavg, /proc/net/dev, the "route -n" table and the
// mount table's options and file-system numbers. They take text, not
// files, so the fuzz target and the tests feed them any bytes; the class
// opens the files and runs the tools. Lines are read whole, whatever their
// length: a long "flags" line must not hide the keys after it.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class KRAHNSizeStatistics;
class KRAHWCPULoadStats;
class KRASystemInfo;
class KRASystemLoadAvg;

// The counters of one interface as /proc/net/dev lists them.
struct user_net_device_stats {
    uint64_t rx_packets = 0;
    uint64_t tx_packets = 0;
    uint64_t rx_bytes = 0;
    uint64_t tx_bytes = 0;
};

namespace krasys_node {

// MemTotal, MemFree, SwapTotal and SwapFree in bytes, used = total - free:
// 0, or -3 at once for a key without a number, -3 when a key is missing.
KRA_EXPORT int readMemInfo(std::istream& in, KRAHNSizeStatistics& memory,
                           KRAHNSizeStatistics& swap);
// The processor fields of the last processor listed, cpu units from the sum
// of every BogoMIPS; a value that is not a number counts as 0.
KRA_EXPORT void readCpuInfo(std::istream& in, KRASystemInfo& info);
// The lines of /proc/stat that start "cpu" and whose fourth character is
// not '0': the summary line and every processor but the first.
KRA_EXPORT int countProcessors(std::istream& in);
// cpu power from mhz and number.
KRA_EXPORT void computePower(KRASystemInfo& info);
// The "cpu " counters: 0, or -1 when no such line holds four numbers.
KRA_EXPORT int readCpuUsage(std::istream& in, KRAHWCPULoadStats& stats);
// 0, -1 without a first line, -2 with fewer than three numbers.
KRA_EXPORT int readLoadAvg(std::istream& in, KRASystemLoadAvg& avg);
// The counters of the interface name: 0 (zeros when it is not listed), or
// -1 with fewer than two header lines.
KRA_EXPORT int readNetDevStats(std::istream& in, const std::string& name,
                               user_net_device_stats& stats);
// The gateway of a "route -n" line whose flags are exactly "UG".
KRA_EXPORT bool readGateway(const std::string& line, std::string* gateway);
// A mount's option string split at ','; no empty last item.
KRA_EXPORT std::vector<std::string> splitOptions(const std::string& options);
// The file-system name of a statfs type number, ext3 told by the mount's type.
KRA_EXPORT std::string fsTypeName(long type, const std::string& mountType);

} // namespace krasys_node
