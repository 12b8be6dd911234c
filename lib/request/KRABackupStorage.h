// The management interface of backup storage. Its client proxy sends every
// call to the operator "backm". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRABackupInfo;
class KRABackupMetaData;
class KRABackupStorageConfig;
class KRABackupStorageInfo;

class KRA_EXPORT KRABackupStorage : public virtual KRARequestModificator<KRABackupStorage>,
                                    public KRAFunctional {
public:
    ~KRABackupStorage() override {}

    virtual int getStorageConfig(KRABackupStorageConfig*) = 0;
    virtual int setStorageConfig(const KRABackupStorageConfig&) = 0;
    virtual int getStorageInfo(KRABackupStorageInfo*) = 0;
    virtual int getBackupInfo(const std::string&, KRABackupInfo*) = 0;
    virtual int putMetaData(const std::string&, const KRABackupMetaData&) = 0;
    virtual int getMetaData(const std::string&, KRABackupMetaData*) = 0;
    virtual int removeBackup(const std::string&) = 0;
    virtual int listBackups(std::vector<std::string>*) = 0;
};
