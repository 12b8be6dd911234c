// The management interface of migration between physical and virtual systems.
// Its client proxy sends every call to the operator "migrator". The operations
// keep their slot order, which is the contract between the client proxies, the
// local implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"

class IDRangeArray;
class KRACalculateHWNodeNotes;
class KRAMigrateVEPairList;
class KRANode;
class KRAP2VMigrateOptions;
class KRAV2PMigrateOptions;
class KRAV2VMigrateOptions;
class KRAVEConfig;

class KRA_EXPORT KRAMigrator : public virtual KRARequestModificator<KRAMigrator>,
                               public KRAFunctional {
public:
    ~KRAMigrator() override {}

    virtual int virtualToVirtual(KRANode*, KRANode*, const IDRangeArray&,
                                 const KRAV2VMigrateOptions&) = 0;
    virtual int virtualToVirtual(KRANode*, KRANode*, const KRAMigrateVEPairList&,
                                 const KRAV2VMigrateOptions&) = 0;
    virtual int physicalToVirtual(KRANode*, KRANode*, int, const KRAP2VMigrateOptions&) = 0;
    virtual int virtualToPhysical(KRANode*, KRANode*, int, const KRAV2PMigrateOptions&) = 0;
    virtual int calculateHWNodeConfig(KRAVEConfig*, KRACalculateHWNodeNotes*) = 0;
};
