// The management interface of VE backups. Its client proxy sends every call to
// the operator "backm". The operations keep their slot order, which is the
// contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

// Only pointers and references to these types appear, so forward declarations suffice.
class IDRangeArray;
class KRABackupNodeInfo;
class KRABackupOptions;
class KRANode;
class KRASelectiveRestoreOptions;
class KRAVEBackup;
class KRAVEConfig;

// Virtual inheritance of the modificator means a class that reaches
// KRARequestModificator<KRABackup> by another path as well holds one copy of it.
class KRA_EXPORT KRABackup : public virtual KRARequestModificator<KRABackup>, public KRAFunctional {
public:
    ~KRABackup() override {}

    virtual int backup(const IDRangeArray&, KRANode*, KRANode*, const KRABackupOptions&,
                       std::vector<KRAVEBackup>*) = 0;
    virtual int restore(int, KRANode*, KRANode*, const std::string&) = 0;
    virtual int selectiveRestore(int, KRANode*, KRANode*, const std::string&,
                                 const std::vector<std::string>&,
                                 const KRASelectiveRestoreOptions&) = 0;
    virtual int list(int, const KRABackupNodeInfo&, std::vector<KRAVEBackup>*, bool,
                     const std::vector<std::string>&) = 0;
    virtual int remove(int, const KRABackupNodeInfo&, const std::string&, bool) = 0;
    virtual int search(const KRABackupNodeInfo&, std::vector<KRAVEBackup>*, const std::string&,
                       const std::string&, int, int, long, long) = 0;
    virtual int getVEInfo(const KRAVEBackup&, KRAVEConfig*, bool) = 0;
    virtual int getNodeID(std::string*) = 0;
    // Slots follow declaration order, not overload grouping. This backup and the restore after it
    // take one KRABackupNodeInfo where the earlier pair takes two KRANode pointers, yet they sit
    // after getNodeID. A new operation belongs after getConf, since inserting one earlier moves
    // every later slot.
    virtual int backup(const IDRangeArray&, const KRABackupNodeInfo&, const KRABackupOptions&,
                       std::vector<KRAVEBackup>*) = 0;
    virtual int restore(int, const KRABackupNodeInfo&, const std::string&) = 0;
    // Configuration travels as key/value string pairs: setConf reads them from its const argument,
    // and getConf writes into the vector it is given.
    virtual int setConf(const KRABackupNodeInfo&,
                        const std::vector<std::pair<std::string, std::string>>&) = 0;
    virtual int getConf(const KRABackupNodeInfo&,
                        std::vector<std::pair<std::string, std::string>>*) = 0;
};
