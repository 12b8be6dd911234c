// The client proxy of backup storage: the storage commands of the backup
// operator "backm". Reading and writing the storage configuration and
// storing a backup's metadata go over the protocol; the operator has no
// command for the rest, which this client refuses without sending.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRABackupStorage.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRABackupStorageAgent : public KRARequestModificatorImpl<KRABackupStorage>,
                                         public virtual KRABackupStorage {
public:
    explicit KRABackupStorageAgent(KRANodeGeneric* node);
    ~KRABackupStorageAgent() override;

    // get_conf into *config, which must outlive an asynchronous request. A
    // null config: -6, nothing sent.
    int getStorageConfig(KRABackupStorageConfig* config) override;
    // set_conf with config{location}; a configuration that cannot be
    // written still sends the command.
    int setStorageConfig(const KRABackupStorageConfig& config) override;
    // put_metadata with data (the Base64 blob), then id; a blob that cannot
    // be made still sends the command, with id alone.
    int putMetaData(const std::string& id, const KRABackupMetaData& metadata) override;

    // No command for these: -1, nothing sent.
    int getStorageInfo(KRABackupStorageInfo* info) override;
    int getBackupInfo(const std::string& id, KRABackupInfo* info) override;
    int getMetaData(const std::string& id, KRABackupMetaData* metadata) override;
    int removeBackup(const std::string& id) override;
    int listBackups(std::vector<std::string>* ids) override;

    KRABackupStorage* getThis() override { return this; }

    // config{location{path (Base64, always), type, login, password (Base64)
    // when set}}; -1 at the first write that fails.
    static int serializeConfig(const KRABackupStorageConfig& config, KRAMessageIterator* it);
    // type required; an absent path, login or password leaves the field.
    static int deserializeConfig(KRAMessageIterator* it, KRABackupStorageConfig* config);
    // data = the Base64 blob, inside a new child id (0: at the cursor); -1
    // and nothing written when the blob cannot be made.
    static int serializeMetaData(const KRABackupMetaData& metadata, KRAMessageIterator* it, int id);
    // data from the first child id (0: the cursor), handed to the record.
    static int deserializeMetaData(KRAMessageIterator* it, KRABackupMetaData* metadata, int id);
};
