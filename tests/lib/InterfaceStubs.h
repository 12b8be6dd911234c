// The operations of the interfaces that the functionality registry serves,
// each answering -1: a test class derives from one of these and from its
// request-option base, and overrides only what the test exercises.
#pragma once

#include "lib/request/KRABackup.h"
#include "lib/request/KRABackupStorage.h"
#include "lib/request/KRADev.h"
#include "lib/request/KRAFileManager.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRAMigrator.h"
#include "lib/request/KRAPackageManager.h"
#include "lib/request/KRAProgManagement.h"
#include "lib/request/KRASnapshot.h"
#include "lib/request/KRASystem.h"
#include "lib/request/KRAVEAction.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kralibtest {

// Every operation of KRAVEAction answers -1.
class VEActionStubs : public virtual KRAVEAction {
public:
    // Returns before touching the int* out-parameter, so the caller still sees whatever it put
    // there; the two char pointers are never read, so null is accepted.
    int create(int*, bool, const KRATemplate&, bool, const char*, const char*) override
    {
        return -1;
    }
    // None of the out-pointers (the id, the address array, the flag) is written on this path.
    int createVPS(int*, bool, const KRAVEConfig&, const char*, KRAOffsetArray<KRAIPAddress>*, bool*,
                  bool, bool) override
    {
        return -1;
    }
    // Each single-id operation fails the same way for any id, zero and negative ones included.
    int destroy(int) override { return -1; }
    int start(int) override { return -1; }
    int stop(int) override { return -1; }
    int restart(int) override { return -1; }
    int mount(int) override { return -1; }
    int umount(int) override { return -1; }
    int uncache(int) override { return -1; }
    int repair(int) override { return -1; }
    int stopRepair(int) override { return -1; }
    // The id range pointer is never dereferenced, so null passes.
    int clone(int, IDRangeArray*, int, const char*, const char*, bool) override { return -1; }
    // The new id behind the int* is never written.
    int move(int, int*, bool, const char*, const char*) override { return -1; }
    // All four set overloads are declared because declaring any set in a derived class hides every
    // base set it does not redeclare; a test class that overrides just one of them hides the other
    // three again unless it adds a using declaration.
    int set(int, const KRAVEConfig&, const char*, bool, const KRAVEConfig*,
            KRAOffsetArray<KRAIPAddress>*, const char*) override
    {
        return -1;
    }
    // The overload taking a name and a value as strings.
    int set(int, const std::string&, const std::string&) override { return -1; }
    int set(int, const std::string&, const char*, const std::set<std::string>&,
            const std::set<std::string>&) override
    {
        return -1;
    }
    // The third multiset, the only one not const, is left exactly as the caller passed it.
    int set(int, const std::multiset<std::string>*, const std::multiset<std::string>*, bool,
            std::multiset<std::string>*) override
    {
        return -1;
    }
};

// Every operation of KRAHWM answers -1.
class HWMStubs : public virtual KRAHWM {
public:
    // The id array is left unfilled.
    int getVEIDList(IDRangeArray*) override { return -1; }
    // The packer pointer is never used, so null passes.
    int getKRConfig(KRADirectKRConfigPacker*) override { return -1; }
    int setKRConfig(const KRAKRConfig&) override { return -1; }
    // Both migrate overloads are here for the same name-hiding reason as the set overloads of
    // VEActionStubs.
    int migrate(const std::string&, const std::vector<std::pair<int, int>>&, bool, bool, int,
                const std::string&) override
    {
        return -1;
    }
    int migrate(const std::string&, const KRAOffsetArray<KRATemplate>&, bool, bool, int) override
    {
        return -1;
    }
    // Each getter in this class writes nothing to its out-pointer; each setter reads nothing from
    // its argument.
    int getAgentSshKeys(KRASshKeys*) override { return -1; }
    int setAgentSshKeys(const KRASshKeys&) override { return -1; }
    int getDisk(std::vector<KRAHNPartition>*) override { return -1; }
    int getSystem(KRASystemInfo*) override { return -1; }
    int getNetwork(KRANetwork*) override { return -1; }
    // The string out-parameter stays as passed, and the two long values are ignored entirely.
    int getLog(std::string*, bool, const std::string&, long, long, int) override { return -1; }
    int getKRNet(KRAKRNet*) override { return -1; }
    int setKRNet(const KRAKRNet&) override { return -1; }
    // The map is not filled, and the optional name list pointer is never read.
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
    // Nothing is rebooted, whatever the flag says.
    int reboot(bool) override { return -1; }
    int getRedirectServices(std::vector<KRARedirectService>*) override { return -1; }
    int setRedirectServices(const std::vector<KRARedirectService>&) override { return -1; }
    // The per-user pair, a separate pair from the agent's own keys above.
    int getSshKeys(const std::string&, KRASshKeys*) override { return -1; }
    int setSshKeys(const std::string&, const KRASshKeys&) override { return -1; }
};

// Every operation of KRASystem answers -1.
class SystemStubs : public virtual KRASystem {
public:
    using KRASystem::connect; // the request option stays visible
    // This override alone would hide every other connect of KRASystem; the using declaration above
    // keeps them callable through the stub.
    int connect(std::string*, const std::string&, bool) override { return -1; }
    int close(const std::string&) override { return -1; }
    // Neither the node pointer nor the string out-parameter is touched.
    int distribute(KRANode*, const KRASystemNode&, std::string*) override { return -1; }
    int uninstall(KRANode*, bool) override { return -1; }
};

// Every operation of KRAFileManager answers -1.
class FileManagerStubs : public virtual KRAFileManager {
public:
    // The credentials pointer is never read, so null is accepted.
    int init(const std::string&, int, const KRAUserCredentials*, bool) override { return -1; }
    // The file list is not filled and the filters pointer is ignored.
    int list(KRAFileList*, const std::vector<std::string>&, KRAFileFilters*, UsageMethod, bool,
             bool, unsigned int) override
    {
        return -1;
    }
    int stat(KRAFileList*, const std::vector<std::string>&, UsageMethod, bool) override
    {
        return -1;
    }
    // The string reference is neither cleared nor assigned.
    int readlink(const std::string&, std::string&) override { return -1; }
    int search(KRAFileList*, const std::vector<std::string>&, const std::string&, long long,
               bool) override
    {
        return -1;
    }
    // The path vector is not inspected, so an empty one fails the same way.
    int move(const std::vector<std::string>&, const std::string&, bool) override { return -1; }
    int remove(const std::vector<std::string>&, bool, bool) override { return -1; }
    int copy(const std::vector<std::string>&, const std::string&, bool, bool) override
    {
        return -1;
    }
    int mkdir(const std::vector<std::string>&, int, bool) override { return -1; }
    int chmod(const std::vector<std::string>&, int, bool) override { return -1; }
    // Both owner and group pointers are ignored, null included.
    int chown(const std::vector<std::string>&, const KRANameID*, const KRANameID*, bool,
              bool) override
    {
        return -1;
    }
    int link(const std::string&, const std::string&, bool, bool) override { return -1; }
    // None of the info entries is read or freed here; they stay entirely as the caller handed them
    // over.
    int upload(std::vector<KRAFileUploadInfo*>*) override { return -1; }
    int download(std::vector<KRAFileDownloadInfo*>*) override { return -1; }
};

// Every operation of KRAProgManagement answers -1.
class ProgManagementStubs : public virtual KRAProgManagement {
public:
    // The output struct is not filled.
    int exec(int, const KRAProgMExecParams&, KRAProgMExecOutput*) override { return -1; }
};

// Every operation of KRAPackageManager answers -1.
class PackageManagerStubs : public virtual KRAPackageManager {
public:
    // The package list is not read and the result vector is left unfilled.
    int install(int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
                const DRAPackageManagerOptions&) override
    {
        return -1;
    }
    // Every mutating package operation fails the same way, ignoring its options.
    int remove(int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
               const DRAPackageManagerOptions&) override
    {
        return -1;
    }
    int update(int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
               const DRAPackageManagerOptions&) override
    {
        return -1;
    }
    // The filter package pointer is never read, so null passes.
    int list(int, vptr_vector<DRAPackage>*, const DRAPackage*,
             const DRAPackageManagerListOptions&) override
    {
        return -1;
    }
    int getInfo(int, DRAPackage*) override { return -1; }
    int clean(const vptr_vector<DRAPackage>&) override { return -1; }
    // The configuration pointer is not written.
    int getConf(KRAEzConfig*) override { return -1; }
    int setConf(const KRAEzConfig&) override { return -1; }
};

// Every operation of KRASnapshot answers -1.
class SnapshotStubs : public virtual KRASnapshot {
public:
    // The info vector stays as passed.
    int list(std::vector<DRASnapshotInfo>*) override { return -1; }
    // Nothing is created, and no snapshot info is appended.
    int create(const vptr_vector<DRAPackage>&, std::vector<DRASnapshotInfo>*) override
    {
        return -1;
    }
    int remove(const std::vector<std::string>&) override { return -1; }
    int update(const std::vector<std::string>&) override { return -1; }
};

// Every operation of KRADev answers -1.
class DevStubs : public virtual KRADev {
public:
    // The mount vector is left unfilled, whatever the integer argument.
    int getMounts(std::vector<KRADevMountInfo>*, int) override { return -1; }
    int getInfo(KRADeviceInfo*) override { return -1; }
    int mount(int, const KRADevMountInfo&) override { return -1; }
    int unmount(int, const KRADevMountInfo&) override { return -1; }
    // The string for the new drive's name is never written.
    int createDrive(std::string*, int, const KRADevMountInfo&) override { return -1; }
    int deleteDrive(int, const KRADevMountInfo&) override { return -1; }
    int resizeDrive(int, const KRADevMountInfo&) override { return -1; }
};

// Every operation of KRABackup answers -1.
class BackupStubs : public virtual KRABackup {
public:
    // Both backup overloads and both restore overloads are declared, since overriding one of a
    // name here would otherwise hide the other.
    int backup(const IDRangeArray&, KRANode*, KRANode*, const KRABackupOptions&,
               std::vector<KRAVEBackup>*) override
    {
        return -1;
    }
    int restore(int, KRANode*, KRANode*, const std::string&) override { return -1; }
    // The file list and options are ignored.
    int selectiveRestore(int, KRANode*, KRANode*, const std::string&,
                         const std::vector<std::string>&,
                         const KRASelectiveRestoreOptions&) override
    {
        return -1;
    }
    // The backup vector is not filled.
    int list(int, const KRABackupNodeInfo&, std::vector<KRAVEBackup>*, bool,
             const std::vector<std::string>&) override
    {
        return -1;
    }
    int remove(int, const KRABackupNodeInfo&, const std::string&, bool) override { return -1; }
    // The search's numeric limits and ranges are all ignored.
    int search(const KRABackupNodeInfo&, std::vector<KRAVEBackup>*, const std::string&,
               const std::string&, int, int, long, long) override
    {
        return -1;
    }
    // The configuration out-pointer stays untouched.
    int getVEInfo(const KRAVEBackup&, KRAVEConfig*, bool) override { return -1; }
    int getNodeID(std::string*) override { return -1; }
    // The overload addressed by node info instead of two node pointers.
    int backup(const IDRangeArray&, const KRABackupNodeInfo&, const KRABackupOptions&,
               std::vector<KRAVEBackup>*) override
    {
        return -1;
    }
    // Restore by node info, the counterpart of the overload above.
    int restore(int, const KRABackupNodeInfo&, const std::string&) override { return -1; }
    int setConf(const KRABackupNodeInfo&,
                const std::vector<std::pair<std::string, std::string>>&) override
    {
        return -1;
    }
    // The pair vector is left exactly as passed.
    int getConf(const KRABackupNodeInfo&,
                std::vector<std::pair<std::string, std::string>>*) override
    {
        return -1;
    }
};

// Every operation of KRABackupStorage answers -1.
class BackupStorageStubs : public virtual KRABackupStorage {
public:
    // Each storage getter in this class leaves its out-pointer unwritten.
    int getStorageConfig(KRABackupStorageConfig*) override { return -1; }
    int setStorageConfig(const KRABackupStorageConfig&) override { return -1; }
    int getStorageInfo(KRABackupStorageInfo*) override { return -1; }
    // The backup name is not looked up.
    int getBackupInfo(const std::string&, KRABackupInfo*) override { return -1; }
    int putMetaData(const std::string&, const KRABackupMetaData&) override { return -1; }
    int getMetaData(const std::string&, KRABackupMetaData*) override { return -1; }
    int removeBackup(const std::string&) override { return -1; }
    // The name vector is not filled.
    int listBackups(std::vector<std::string>*) override { return -1; }
};

// Every operation of KRAMigrator answers -1.
class MigratorStubs : public virtual KRAMigrator {
public:
    // Both virtualToVirtual overloads are kept together because of name hiding, one taking an id
    // range and one taking explicit pairs.
    int virtualToVirtual(KRANode*, KRANode*, const IDRangeArray&,
                         const KRAV2VMigrateOptions&) override
    {
        return -1;
    }
    int virtualToVirtual(KRANode*, KRANode*, const KRAMigrateVEPairList&,
                         const KRAV2VMigrateOptions&) override
    {
        return -1;
    }
    // Neither node pointer is dereferenced.
    int physicalToVirtual(KRANode*, KRANode*, int, const KRAP2VMigrateOptions&) override
    {
        return -1;
    }
    int virtualToPhysical(KRANode*, KRANode*, int, const KRAV2PMigrateOptions&) override
    {
        return -1;
    }
    // Both out-pointers are left as the caller passed them.
    int calculateHWNodeConfig(KRAVEConfig*, KRACalculateHWNodeNotes*) override { return -1; }
};

} // namespace kralibtest
