// The parameter records of the backup, restore and selective-restore hauls:
// what each end of a haul between two serializer operators needs to know.
// Their element forms are KRABackupParse's.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-backup/KRABackupMetaData.h"
#include "lib/clients-backup/KRABackupRecords.h"
#include "lib/haul/DRAHaulSerializerBaseParams.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAVERestoreSerializerParams : public DRAHaulSerializerBaseParams {
public:
    int veid = 0;
    std::string id; // backup id
};

class KRA_EXPORT KRAVESelectiveRestoreSerializerParams : public KRAVERestoreSerializerParams {
public:
    // Paths inside the backup; any bytes.
    std::vector<std::string> paths;
};

class KRA_EXPORT KRAVEBackupSerializerParams : public DRAHaulSerializerBaseParams {
public:
    KRAVEBackupSerializerParams() {}
    // backups is the caller's and stays so.
    KRAVEBackupSerializerParams(const int& id, const KRABackupOptions& backupOptions,
                                std::vector<KRAVEBackup>* made)
        : veid(id), options(backupOptions), backups(made)
    {}

    int veid = 0;
    KRABackupOptions options;
    // Receives the backups made; may be null.
    std::vector<KRAVEBackup>* backups = nullptr;
    KRAVEBackupMetaData metadata;
};
