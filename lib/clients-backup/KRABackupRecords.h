// The records that backup requests, backup hauls and backup stores
// exchange: the kind of a backup, the client node a backup belongs to, one
// listed backup, the options of a backup run and of a selective restore, and
// a store's summary of one backup. Their element forms are written and read
// by KRABackupParse.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/clients-content/KRAValueSerializer.h"

#include <cstdint>
#include <string>

class KRABackupInfo;
class KRAVEBackupMetaData;

// 0 not specified, 1 full, 2 base, 4 incremental.
typedef int KRABackupType;

enum {
    KRA_BACKUP_NOT_SPECIFIED = 0,
    KRA_BACKUP_FULL = 1,
    KRA_BACKUP_BASE = 2,
    KRA_BACKUP_INCREMENTAL = 4,
};

// The names of the kinds ("not-specified", "full", "base", "incremental"),
// built once as the library loads. The wire texts differ ("inc").
extern KRA_EXPORT HashMap<int, const char*>::MapElem Map_VEBackupTypes_Array[4];
extern KRA_EXPORT HashMap<int, const char*> VEBackupTypes;

// The client node of a backup request: whose backups these are.
class KRA_EXPORT KRABackupNodeInfo {
public:
    // The global flag does not count: a node is named by address or id.
    bool empty() const { return address.empty() && id.empty(); }
    // Ids only: the address is how the node was reached, not who it is.
    bool operator==(const KRABackupNodeInfo& other) const { return id == other.id; }
    bool operator!=(const KRABackupNodeInfo& other) const { return !(*this == other); }

    std::string address;
    std::string id;
    bool global = false;
};

// One backup as a list reports it.
class KRA_EXPORT KRAVEBackup {
public:
    // Empties the backup id only: the record then stands for no backup.
    void clear() { id.clear(); }
    bool isempty() const { return id.empty(); }

    // Fills the id, date, size and kind from a store's summary.
    void assign(const KRABackupInfo& info);
    // Fills the VE id and node id from the backup's metadata.
    void assign(const KRAVEBackupMetaData& metadata);

    int veid = 0;
    std::string id;
    int32_t date = 0; // seconds since the epoch
    int64_t size = 0;
    KRABackupType type = KRA_BACKUP_NOT_SPECIFIED;
    std::string nodeId; // node id of the client node
    int count = 0;      // 0: not given
};

// Bits of KRABackupOptions::policy.
enum {
    KRA_BACKUP_IGNORE_ERROR = 1,
    KRA_BACKUP_IGNORE_UNEXISTENT = 2,
};

class KRA_EXPORT KRABackupOptions {
public:
    KRABackupType type = KRA_BACKUP_NOT_SPECIFIED;
    int policy = 0;
    bool stop = false;
    bool remove = false;
    // The backup to remove, carried inside "remove" when its id is set.
    KRAVEBackup previous;
};

class KRA_EXPORT KRASelectiveRestoreOptions {
public:
    bool skip_locked = false;
};

// skip_locked as 1 or 0, always; reading leaves the field alone when the
// element is absent. Both 0.
template <>
class KRA_EXPORT KRAValueSerializer<KRASelectiveRestoreOptions> {
public:
    int putValue(KRAMessageIterator* it, const KRASelectiveRestoreOptions& options);
    int getValue(KRAMessageIterator* it, KRASelectiveRestoreOptions* options);
};

// What a backup store reports about one backup.
class KRA_EXPORT KRABackupInfo {
public:
    std::string id;
    int32_t date = 0;
    int64_t size = 0;
    KRABackupType type = KRA_BACKUP_NOT_SPECIFIED;
};
