// The figures of one VE, or of the node as VE 0, read straight from the
// platform: the names of the kernel's resource counters, traffic per class,
// disk quota with the per-user and per-group quota, CPU counters, load
// averages, host name, processes by state, logged-in users, uptime and the
// VE that owns an address; and the auto-reply texts kept in the Service VE
// (VE 1). Exported for programs outside the libraries. Results are 0 (1 for
// a found address) or a negative code with the process-wide last error
// (setErrorMessage) unless a function says otherwise; outputs filled before
// a failure keep their values. The tables, the address buffer and the
// login-record reading are process-wide: one thread at a time.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class KRAVECore;

// Traffic of one traffic class.
struct KRA_EXPORT VENetTransferInfo {
    uint64_t outBytes = 0;
    uint64_t inBytes = 0;
    uint64_t outPackets = 0;
    uint64_t inPackets = 0;
};

// CPU counters. For a VE, idle and starvation are hundredths of a second
// and the others the kernel's values; for the node all are /proc/stat ticks.
struct KRA_EXPORT VeCPU {
    uint32_t user = 0;
    uint32_t nice = 0;
    uint32_t system = 0;
    uint64_t idle = 0;
    uint64_t starvation = 0;
};

struct KRA_EXPORT VELoadAvg {
    double l1 = 0;
    double l2 = 0;
    double l3 = 0;
};

struct KRA_EXPORT VECpuInfo {
    int32_t power = 0;
};

// Processes by state; the counters are added to, so the caller sets them first.
struct KRA_EXPORT VEProcessCountInfo {
    int32_t run;
    int32_t zombie;
    int32_t sleep;
    int32_t idle;
    int32_t uninterrupt;
    int32_t stopped;
    int32_t total;
};

// Quota of one user or group; space in KiB.
struct KRA_EXPORT ugidQuotaInfo {
    int32_t id = 0;
    int32_t type = 0;
    uint64_t spaceUsed = 0;
    uint64_t spaceSoft = 0;
    uint64_t spaceHard = 0;
    uint32_t spaceTime = 0;
    uint32_t inodesUsed = 0;
    uint32_t inodesSoft = 0;
    uint32_t inodesHard = 0;
    uint32_t inodesTime = 0;
};

// The per-user and per-group quota of a VE. The numbers start at 0 so that
// a field no reader wrote is still defined when it is copied.
struct KRA_EXPORT ugidinfo {
    int32_t userSpaceGrace = 0;
    int32_t userInodesGrace = 0;
    int32_t groupSpaceGrace = 0;
    int32_t groupInodesGrace = 0;
    int32_t ugidCount = 0;
    int32_t ugidLimit = 0;
    // Bit 2: the per-user and per-group quota is on; bit 1: the quota tool's flag.
    int32_t ugidFlags = 0;
    std::vector<ugidQuotaInfo> items; // in the kernel's order
};

// Disk quota of a VE; space in KiB, times and expiries passed through.
struct KRA_EXPORT VEQuotaInfo {
    uint64_t spaceUsed = 0;
    uint64_t spaceSoft = 0;
    uint64_t spaceHard = 0;
    uint32_t spaceTime = 0;
    uint32_t spaceExpire = 0;
    uint32_t inodesUsed = 0;
    uint32_t inodesSoft = 0;
    uint32_t inodesHard = 0;
    uint32_t inodesTime = 0;
    uint32_t inodesExpire = 0;
    ugidinfo ugid;
};

// Traffic of one VE by class, and of every VE by VE identifier.
using VENetTransfers = std::unordered_map<int, VENetTransferInfo>;
using VENetTransfersBlock = std::unordered_map<int, VENetTransfers>;

class KRA_EXPORT VEInfo {
public:
    static const int kUBCRows = 32;

    // The resource counters' names in table order, the position of each in
    // the kernel's per-VE list, and the number of rows (0: not loaded).
    static std::string UBCNames[kUBCRows];
    static int UBCIndex[kUBCRows];
    static int UBCCount;

    // The table, loaded at the first call from the vocabulary's "ubc"
    // parameters whose "data" lies below the kernel's counter count, and
    // never reloaded; at most kUBCRows rows (the rest are logged). Null
    // without the category (a later call tries again).
    static std::string* getUBCNames();

    // Traffic of every VE, or of one, from the traffic tool: 0, or -12
    // ("error running iptables utility", or the tool's wait text). A later
    // line replaces an earlier one of the same key.
    static int getNetTransfersBlock(VENetTransfersBlock& transfers);
    static int getNetTransfers(int veid, VENetTransfers& transfers);
    static int getNetTransfers(const KRAVECore& ve, VENetTransfers& transfers);

    // Disk quota from the kernel (or, where it keeps none, from the quota
    // tool), with the per-user and per-group quota when withUgid is not 0;
    // kernel entries are appended to info.ugid.items. 0, or -4 ("quota might
    // not be properly initalized in VE <id>").
    static int getQuotaInfo(int veid, VEQuotaInfo& info, int withUgid);
    static int getQuotaInfo(const KRAVECore& ve, VEQuotaInfo& info, int withUgid);
    // The VE's quota file on the node.
    static std::string getQuotaPath(const KRAVECore& ve);
    // Sets 500; always 0.
    static int getCpuInfo(const KRAVECore& ve, VECpuInfo& info);

    // CPU counters: 0, -14 ("cannot get cpuinfo : <reason>" for a VE, a
    // clock of 0 MHz among them), or the node description's code.
    static int getVECPUInfo(int veid, VeCPU& cpu);
    static int getVECPUInfo(const KRAVECore& ve, VeCPU& cpu);
    // Load averages: 0, -13 ("cannot get loadavg : <reason>"), or for VE 0
    // the node reader's result.
    static int getVELoadAvg(int veid, VELoadAvg& load);
    static int getVELoadAvg(const KRAVECore& ve, VELoadAvg& load);

    // The first word of "hostname" run in the VE: 0, or -9 ("cannot execute
    // hostname in VE <id>", also when it prints no line).
    static int getHostname(const KRAVECore& ve, std::string& name);
    // Processes of the VE by state from "ps" run in it, added to counts, the
    // lister itself taken out: 0, or -15 ("error running ps utility for VE
    // <id>", also when the lister fails).
    static int getProcessCountInfo(const KRAVECore& ve, VEProcessCountInfo& counts);
    // Login records of users with a name, read from the VE's own file when
    // it is a regular file (anything else counts 0): 0, or -5 without a root.
    static int getUsersCount(const KRAVECore& ve, int& count);
    // Seconds from the VE's /proc/uptime: 0, -18 (not started) or -19 (no number).
    static int getUptime(const KRAVECore& ve, double& seconds);

    // The auto-reply text of a service, kept in VE 1 whatever ve is: 0, -1
    // (an invalid service name, a file not written or read, an smtp file
    // without its "response:" prefix) or -5 (no VE 1; the last error empty,
    // text emptied by get_responder).
    static int set_responder(const char* service, const KRAVECore& ve, const std::string& text);
    static int get_responder(const char* service, const KRAVECore& ve, std::string& text);

    // 1 and the owner in *veid when a VE of the kernel's list holds the
    // address, 0 when none does, -1 when the list cannot be read.
    static int checkIP(const char* address, int* veid);
};
