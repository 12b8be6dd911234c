// The hardware node as a local management interface: what the "hwm"
// operator's client asks of a remote node, answered on this node from the
// kernel's files (mount table, /proc), socket requests and the node's tools.
// The static readers also serve the local VE statistics, which report the
// node as VE 0. The node-side steps of a migration between nodes run the
// platform's migration tools and the agent's shell tool for ssh keys. The
// node-wide settings and the redirect services are changed here too. One
// process-wide instance (getHWM).
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRARequestModificator.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class KRAHNSizeStatistics;
class KRAHWCPULoadStats;
class KRASystemLoadAvg;

class KRA_EXPORT KRAHWMSystem : public virtual KRARequestModificatorDummy<KRAHWM>, public KRAHWM {
public:
    KRAHWMSystem() = default;
    ~KRAHWMSystem() override;

    // The process-wide instance, made at the first call (not guarded: make it
    // before other threads ask) and kept until exit; never delete it.
    static KRAHWMSystem* getHWM();

    KRAHWM* getThis() override { return this; }

    int getVEIDList(IDRangeArray*) override { return -1; }
    int getKRConfig(KRADirectKRConfigPacker*) override { return -1; }
    // Stores node-wide settings after checking every raw key against the
    // vocabulary's "kr_global" parameters; VE0CPUUNITS and KRPRIVRANGE also
    // take effect at once through krctl and sysctl. 0, or -11 with the error
    // text: a refused key runs no tool and saves nothing.
    int setKRConfig(const KRAKRConfig& config) override;
    // The source side of a migration to dest: "krmsrc" for the VE pairs
    // (source id, destination id; 0 keeps the source id), "krmtemplate" for
    // the templates. With a type the migration is online ("lazy": also
    // lazy) and nostart does not count; remove < 0 leaves the tool's
    // default. 0; -24 when the tool exited with 9; -23 for any other failure
    // (the tool's output the error text) or a node or template name that
    // begins with "-" (nothing run).
    int migrate(const std::string& dest, const std::vector<std::pair<int, int>>& ves, bool force,
                bool nostart, int remove, const std::string& type) override;
    int migrate(const std::string& dest, const KRAOffsetArray<KRATemplate>& templates, bool force,
                bool nostart, int remove) override;
    // The destination side, the same arguments: "krmdest" and "krmdestmpl".
    int prepare_migrate(const std::string& dest, const std::vector<std::pair<int, int>>& ves,
                        bool force, bool nostart, int remove, const std::string& type);
    int prepare_migrate(const std::string& dest, const KRAOffsetArray<KRATemplate>& templates,
                        bool force, bool nostart, int remove);
    int getAgentSshKeys(KRASshKeys*) override { return -1; }
    int setAgentSshKeys(const KRASshKeys&) override { return -1; }
    // One record per mounted local file system (network exports, "none" and
    // file systems without blocks left out): 0, or -2 without a mount table.
    int getDisk(std::vector<KRAHNPartition>* out) override;
    // Memory, processors, uname and the distribution's release: 0, or the
    // first failing reader's code (-3 memory, -4 processors); what was read
    // before stays.
    int getSystem(KRASystemInfo* info) override;
    // Appends the interfaces that can be read, name servers, node name and
    // default gateway: 0, or -5 (no interface list; "route" not started or
    // failing), keeping what was appended.
    int getNetwork(KRANetwork* net) override;
    // An excerpt of the log of kind ("kr", "krpkg", "krpkgcache") between the
    // times from and to: with count > 0 at most count lines, newest first,
    // else every line in file order. With asText the excerpt becomes *result;
    // else *result names a directory (with its trailing "/") that receives
    // "<kind>.log", never through a link, and becomes that file name.
    // 0, or -1 ("cannot read VE#0 config, parameter LOGFILE"; "can't open
    // '<file>' : <reason>"; an unknown kind or a log that cannot be read).
    int getLog(std::string* result, bool asText, const std::string& kind, long from, long to,
               int count) override;
    int getKRNet(KRAKRNet*) override { return -1; }
    int setKRNet(const KRAKRNet&) override { return -1; }
    int getSampleConf(vptr_map<std::string, KRAVEConfig>*, const std::vector<std::string>*,
                      bool) override
    {
        return -1;
    }
    int setSampleConf(const KRAVEConfig&, const std::string&, const std::string&, bool) override
    {
        return -1;
    }
    int delSampleConf(const std::string&) override { return -1; }
    int renameSampleConf(const std::string&, const std::string&, bool) override { return -1; }
    int getSplitConf(KRAVEConfig*, int) override { return -1; }
    int reboot(bool) override { return -1; }
    // Appends one record per service file that can be read: 0, or -1.
    int getRedirectServices(std::vector<KRARedirectService>* out) override;
    // Makes the service files and the default list match services, then
    // has the init script reload them: 0, or -1 with every file it had
    // changed back as it was (a file made for a new service stays). An id
    // that is not a plain file name refuses the call before anything changes.
    int setRedirectServices(const std::vector<KRARedirectService>& services) override;
    // The file of the redirect service id.
    static std::string getRedirectServicePath(const std::string& id);
    // The public keys (kinds "1" and "2", the first line the agent's shell
    // tool prints) of the node user of type: root for "backup" and
    // "kragent", "krmig" otherwise. Every type but "backup" needs the
    // Service VE. 0, or -21 at the first failure (the second kind is then
    // not read).
    int getSshKeys(const std::string& type, KRASshKeys* keys) override;
    // Installs each non-empty key for the Service VE user of type
    // ("krbackup", "kragent0" or "krmig"), the key on the tool's standard
    // input. 0, or -22 at the first failure (the tool's error lines the
    // error text); a kind already installed stays.
    int setSshKeys(const std::string& type, const KRASshKeys& keys) override;

    // The node that migrations name as their source. 0.
    int setSourceHN(const std::string& name);

    // RAM and swap in bytes from /proc/meminfo: 0, or -3 (no file, a key
    // without a number, a key missing; the totals read stay, used computed).
    static int getMemoryInfo(KRAHNSizeStatistics& memory, KRAHNSizeStatistics& swap);
    // The processor fields from /proc/cpuinfo and the processor count from
    // /proc/stat: 0, or -4.
    static int getOsInfo(KRASystemInfo& info);
    // The "cpu " counters of /proc/stat: 0, or -1.
    static int getCPUUsage(KRAHWCPULoadStats& stats);
    // The three averages of /proc/loadavg: 0, -1 (not read), -2 (fewer than three).
    static int getHwLoadAvg(KRASystemLoadAvg& avg);
    // *same = 1 when both paths lie on one file system, 0 when not; -6 and
    // *same untouched when that cannot be told.
    static int compareLocations(const char* a, const char* b, int* same);
    // The log file and output file name of a kind; both empty and 0 for an
    // unknown kind; -1 with the error text when "kr" has no LOGFILE.
    static int getLogPath(const std::string& kind, std::string* path, std::string* fileName);
    // Writes the lines of the log at path whose time lies in [from, to], each
    // with a line break and flushed, newest first when newestFirst (stopping
    // when *count reaches 0); *count counts down. 0, or -1 when it cannot be
    // read. A log cut while it is read ends the excerpt early.
    static int processLogFromFile(const std::string& path, std::ostream& out, long from, long to,
                                  bool newestFirst, int* count);

private:
    // Runs a migration tool with the object's options; the result of migrate.
    int runMigration(const char* tool, const std::string& dest,
                     const std::vector<std::string>& items, bool force, bool nostart, int remove,
                     const std::string& type);

    std::string m_sourceHN; // the migrations' source node
};

// The CPU-counter, load and location readers of KRAHWMSystem again, for
// callers that hold plain numbers.
class KRA_EXPORT HWM {
public:
    static int getCPUUsage(uint64_t& user, uint64_t& system, uint64_t& nice, uint64_t& idle);
    static int getHwLoadAvg(double& l1, double& l5, double& l15);
    static int compareLocations(const char* a, const char* b, int* same);
};
