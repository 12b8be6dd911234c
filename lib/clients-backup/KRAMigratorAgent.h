// The client proxy of the migration operator "migrator": migrations between
// VEs and physical systems, and the calculation of a hardware-node
// configuration for a physical system. The node the data comes from or goes
// to travels as the node's agent address with an empty login: the operator
// reaches it through the agent there.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAMigrator.h"
#include "lib/request/KRARequestModificator.h"

class KRANodeGeneric;

class KRA_EXPORT KRAMigratorAgent : public KRARequestModificatorImpl<KRAMigrator>,
                                    public virtual KRAMigrator {
public:
    explicit KRAMigratorAgent(KRANodeGeneric* node);
    ~KRAMigratorAgent() override;

    // migrate_v2v of the ids to destination; the source is the proxy's
    // node. A null destination: -6, nothing sent.
    int virtualToVirtual(KRANode* source, KRANode* destination, const IDRangeArray& ids,
                         const KRAV2VMigrateOptions& options) override;
    // Not served by the operator: -1, nothing sent, and the calling
    // thread's pending options are spent on the refusal.
    int virtualToVirtual(KRANode* source, KRANode* destination, const KRAMigrateVEPairList& pairs,
                         const KRAV2VMigrateOptions& options) override;
    // migrate_p2v of the physical system source into VE veid. A null
    // source: -6, nothing sent.
    int physicalToVirtual(KRANode* source, KRANode* destination, int veid,
                          const KRAP2VMigrateOptions& options) override;
    // migrate_v2p of VE veid onto the physical system source. A null
    // source: -6, nothing sent.
    int virtualToPhysical(KRANode* source, KRANode* destination, int veid,
                          const KRAV2PMigrateOptions& options) override;
    // calc_hwconf into *config, appending to *notes. A null pointer: -6,
    // nothing sent.
    int calculateHWNodeConfig(KRAVEConfig* config, KRACalculateHWNodeNotes* notes) override;

    KRAMigrator* getThis() override { return this; }
};
