// The node's direct access: the platform's configuration files at their
// fixed places, the list of configured VEs from the per-VE directory, and
// each VE's status computed from the system itself (running from the
// kernel, mounted from the mount table, existing from its private area, in
// a transition from its lock file). Registered at load as both the default
// candidate and the direct access; selecting it is the program's business.
#pragma once

#include "common/Compiler.h"
#include "sys/ve/KRAVEDirectSystem.h"

#include <ctime>
#include <map>
#include <string>

// Bits of the update mask of updateVEInList.
enum : int {
    kVEUpdateRunning = 0x01,     // the running VEs from the kernel
    kVEUpdateTransitions = 0x02, // the lock files, and a changed transition re-decides the state
    kVEUpdateConfigs = 0x04,     // re-read the changed configuration files of the given VEs
    kVEUpdateMounts = 0x08,      // mounted VE roots from the mount table (implies running)
    kVEUpdateExistence = 0x10,   // decide down or configured; running from the VE info file
    kVEUpdateComplete = 0x20,    // the given VEs are all the node's: others leave the list
    kVEUpdateForce = 0x40,       // with configurations: read even unchanged files
    kVEUpdateAll = 0x7f,
};

// Without locks: one thread at a time (m_veRoots, m_scriptsMtime and the
// process-wide file buffers are shared by every caller of the process).
class KRA_EXPORT VEDirectLinux : public KRAVEDirectSystem {
public:
    VEDirectLinux() = default;
    ~VEDirectLinux() override = default;

    int saveKRConfig(const KRAKRConfig& config) override;
    int saveVEConfig(int veid, const KRAVEConfig& config, bool mustNotExist) override;
    // Brings the entries of ids (with the complete bit, the whole list) up
    // to date by the mask; every step fails quietly; always 0. A state only
    // changes to a value above 1; each change stamps the list.
    int updateVEInList(KRAVEList& list, int mask, const IDRangeArray& ids) override;
    int updateVEConfig(int veid, KRAVMAccessBufs& bufs, KRAConfigEntry& entry, bool force) override;
    int updateKRConfig(KRAVMAccessBufs& bufs, KRAConfigEntry& entry, bool force) override;
    // Keeps ids equal to the configured VEs ("<decimal>.conf" names): listed
    // again only when the directory's time changed since this access's last
    // listing or bit 0x04 of *mask is set, which a listing then sets. 0, or
    // -1 with ids unchanged. The caller passes the same set every time.
    int getVEIDsList(int* mask, IDRangeArray* ids) override;
    // Every assignment of the file as a raw pair.
    KRARawConfig* getKRARawConfigByPath(const char* path) override;
    int saveKRARawConfigByPath(const KRARawConfig& config, const char* path,
                               bool mustNotExist) override;

    // Re-reads one VE's configuration when needed; a record read anew
    // stamps the list and maps the VE's canonical root to it.
    void updateVEParameters(int veid, KRAVEList& list, time_t now, bool force);
    // The transitions of the live lock files of the list's LOCKDIR: 0 or -1.
    int updateTransitions(KRAVEList& list, std::map<int, KRAVEStatus>& statuses);
    // The transition of veid's lock: 0 with it, -1 (transition 0) without a
    // lock directory, an unreadable lock or a dead owner.
    static int readTransition(const char* lockDir, int veid, int* transition);
    // Running VEs: from the VE info file (fromVeinfo), else from the kernel
    // device, which counts only for a VE stored above down. 0 or -1.
    int updateRunning(int fromVeinfo, KRAVEList& list, std::map<int, KRAVEStatus>& statuses);
    // The kernel's running VEs: 0, or -1 (also beyond kMaxRunVEs ids).
    static int getRunVEs(IDRangeArray& ids);
    // The VEs of the VE info file, the node's own line (0) left out: 0 or -1.
    static int getRealRunVEs(IDRangeArray& ids);
    // Mounted VE roots of the mount table: 0 or -1.
    int updateMounts(std::map<int, KRAVEStatus>& statuses);

    // 1 or 0. Running: the kernel's "is running" probe succeeds, or fails
    // otherwise than with ESRCH or ENOTTY.
    static int checkRunningState(const KRAVECore& ve);
    // Its root is on the platform's VE file system.
    static int checkMountState(const KRAVECore& ve);
    // Its private area is a directory (links followed).
    static int checkExistState(const KRAVECore& ve);
    // It is of the repaired type.
    static int checkRepairState(const KRAVECore& ve);
    // One VE's status on its own: running, mounted, down, else nonexistent
    // (never configured), the repairing bit for the repaired type, and the
    // transition of a live lock.
    static void updateVEStatus(KRAVECore& ve, const KRAKRConfig& nodeConfig);

    // The kernel's running-VE buffer stops doubling here.
    static constexpr int kMaxRunVEs = 1048576;

protected:
    // Canonical VE root (no trailing "/") to veid; replaced, never pruned.
    std::map<std::string, int> m_veRoots;
    // The per-VE directory's time at this access's last listing.
    time_t m_scriptsMtime = 0;
};
