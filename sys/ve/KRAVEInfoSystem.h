// VE information as a local management interface: of KRAVEInfo only the
// traffic and the disk quota of a VE are answered on this node; every other
// operation answers -1 at once, sets no error text and touches none of its
// arguments. Beside the interface, the statistics the local process
// information answers system-information requests with: processes, load,
// uptime, users, CPU counters and CPU state percentages, memory and swap.
// Failures set the process-wide last error (setErrorMessage) and, for the
// interface operations, the object's. One process-wide instance (getVEInfo).
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRAVEInfoRecords.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAVEInfo.h"

#include <string>
#include <unordered_map>
#include <vector>

class KRAProcessesStats;
class KRASystemLoadAvg;
class KRASystemStats;
class KRAVECore;
class KRAVECPULoadStats;
class KRAVEQuota;

class KRA_EXPORT KRAVEInfoSystem : public KRARequestModificatorDummy<KRAVEInfo>,
                                   public virtual KRAVEInfo {
public:
    KRAVEInfoSystem() = default;
    ~KRAVEInfoSystem() override;

    // The process-wide instance, made at the first call (not guarded: make
    // it before other threads ask) and kept until exit; never delete it.
    static KRAVEInfo* getVEInfo();

    KRAVEInfo* getThis() override { return this; }

    int getVEInfoList(KRAVECoreList*, unsigned int) override { return -1; }
    int getVEQuotaAlerts(KRAVECoreList*) override { return -1; }
    int getVEUbcAlerts(KRAVECoreList*) override { return -1; }
    // Appends the VE's traffic per class from the traffic tool: 0, or -12
    // ("error running iptables utility", or the tool's wait text).
    int getNetInfo(int veid, KRANetInfo* info) override;
    int getUBC(int, KRAUBCInfo*) override { return -1; }
    int setScript(int, const std::string&, const std::string&) override { return -1; }
    int getScript(int, std::vector<KRAVEScript>*, const std::string&) override { return -1; }
    int delScript(int, const std::string&) override { return -1; }
    // Disk quota of a VE: the quota reader bounded by the free room of the
    // private area's file system, or, when the reader fails, the limits of
    // the VE's QoS list and the usage of that file system. 0, -1 ("invalid
    // veid") or the reader's code when the file system cannot be asked.
    int getQuota(int veid, KRAVEQuota* quota) override;
    int setUGIDQuota(int, const KRAUGIDQuotaGracePeriod&) override { return -1; }
    int getUGIDQuota(int, KRAUGIDQuotaGracePeriod*, const std::string&) override { return -1; }
    int setUGIDQuota(int, const KRAUGIDQuotaLimits&) override { return -1; }
    int getUGIDQuota(int, KRAUGIDQuotaLimits*, const std::string&, int) override { return -1; }
    int putPrivate(int, const std::string&, const std::string&) override { return -1; }
    int getPrivate(int, const std::string&, std::string*) override { return -1; }
    int setRespond(const std::string&, const std::string&, int) override { return -1; }
    int getRespond(std::string*, const std::string&, int) override { return -1; }
    int validate(std::vector<KRAVEValidation>*, const KRAQOSList&) override { return -1; }
    int determineVE(int*, const std::string&) override { return -1; }

    // Traffic of every VE, records appended under each VE: 0, or -12.
    int getNetTransfersBlock(std::unordered_map<int, KRANetInfo>& transfers);
    // The quota reader's figures (with the per-user and per-group count and
    // limit when withUgid): 0, or the reader's code with quota untouched.
    int getQuotaInfo(int veid, KRAVEQuota& quota, bool withUgid);
    // Processes, load, uptime and users, then unless skipCpu the CPU state
    // percentages (one second) and for the node memory and swap: 0, or the
    // first failing step's code; -1 ("invalid veid") for a VE the access
    // does not know.
    int getSysInfo(int veid, KRASystemStats* stats, bool skipCpu);

    // Processes by state from "krps" on the node, added to stats; only the
    // node's listing counts the lister itself, which is taken out. 0, or -15.
    int getProcessesStats(const KRAVECore& ve, KRAProcessesStats& stats);
    // 0, -13, or for VE 0 the node reader's result.
    int getVELoadAvg(int veid, KRASystemLoadAvg& load);
    // As VEInfo's: 0, -18 or -19.
    int getUptime(const KRAVECore& ve, double& seconds);
    // As VEInfo's, the count reset to 0 first: 0, or -5.
    int getUsersCount(const KRAVECore& ve, int& count);
    // One sample of the CPU counters: 0, -14 (a clock of 0 MHz among its
    // causes), or the node description's code.
    int getVECPUInfo(int veid, KRAVECPULoadStats& stats);
    // The CPU state percentages over one second in stats.cpu_states, the
    // second sample in stats.cpu_load: 0, -1 (the pause failed) or a
    // sample's code.
    int getVECPUInfo(int veid, KRASystemStats& stats);

private:
    // Copies the process-wide error text into the object's last error.
    int failed(int code);
};
