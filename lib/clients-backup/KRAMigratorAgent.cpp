/*
 * Builds the commands of the "migrator" operator. Each method first checks the node pointer it
 * needs, then opens a command with beginCommand. It writes the children only when an iterator came
 * back and returns endCommand's result either way. The node the data comes from or goes to is
 * written as a default system-node record with only the agent IP set.
 */
#include "lib/clients-backup/KRAMigratorAgent.h"

#include "lib/clients-backup/KRACalculateHWNodeNotes.h"
#include "lib/clients-backup/KRAMigrateOptions.h"
#include "lib/clients-backup/KRAMigratorHWNodeConfigParser.h"
#include "lib/clients-backup/internal/MigratorElements.h"
#include "lib/clients-ve/KRASystemNode.h"
#include "lib/internal/RefuseUnsent.h"
#include "lib/request/KRANode.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

// The node the data comes from or goes to, as the operator reaches it:
// through the agent at the node's address, so no login of its own.
void putNode(KRAMessageIterator* it, KRANode* node)
{
    // The record is left default apart from ip, so no login is written with it.
    KRASystemNode remote;
    remote.ip = node->getAgentIPAddress();
    kraMessagePutValue(it, remote, KRA_MIGR_NODE);
}

// The two commands of one VE and a physical system: options, veid, node.
template <class O>
void putOneVE(KRAMessageIterator* it, const O& options, int veid, KRANode* node)
{
    kraMessagePutValue(it, options, KRA_MIGR_OPTIONS);
    it->putValue(veid, KRA_MIGR_VEID);
    putNode(it, node);
}

} // namespace

KRAMigratorAgent::KRAMigratorAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAMigrator>(node, "migrator")
{}

KRAMigratorAgent::~KRAMigratorAgent()
{}

// The source argument is not used here; the VEs named by ids belong to the proxy's node.
int KRAMigratorAgent::virtualToVirtual(KRANode*, KRANode* destination, const IDRangeArray& ids,
                                       const KRAV2VMigrateOptions& options)
{
    if (!destination)
        return setInvalidParamsErr();
    // endCommand runs even when beginCommand gives no iterator, so a failed start is answered by
    // endCommand and not here.
    KRAMessageIteratorPtr it(beginCommand(KRA_MIGR_MIGRATE_V2V, 0));
    if (it) {
        // The ids name VEs of the far node: the packet's own rights stay.
        it->putVEList(ids, false);
        // The order of V2V children is VE list, node, options, unlike the one-VE commands, which
        // write options, veid, node.
        putNode(it.get(), destination);
        kraMessagePutValue(it.get(), options, KRA_MIGR_OPTIONS);
    }
    return endCommand();
}

int KRAMigratorAgent::virtualToVirtual(KRANode*, KRANode*, const KRAMigrateVEPairList&,
                                       const KRAV2VMigrateOptions&)
{
    return kralib_report::refuseUnsent(*this, -1, "Operation is not supported by this client");
}

// The physical system goes out as the node; destination is not used.
int KRAMigratorAgent::physicalToVirtual(KRANode* source, KRANode*, int veid,
                                        const KRAP2VMigrateOptions& options)
{
    if (!source)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_MIGR_MIGRATE_P2V, 0));
    if (it)
        putOneVE(it.get(), options, veid, source);
    return endCommand();
}

// source is written as the node here too, though the VE goes onto it; destination is not used.
int KRAMigratorAgent::virtualToPhysical(KRANode* source, KRANode*, int veid,
                                        const KRAV2PMigrateOptions& options)
{
    if (!source)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_MIGR_MIGRATE_V2P, 0));
    if (it)
        putOneVE(it.get(), options, veid, source);
    return endCommand();
}

int KRAMigratorAgent::calculateHWNodeConfig(KRAVEConfig* config, KRACalculateHWNodeNotes* notes)
{
    if (!config || !notes)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_MIGR_CALC_HWCONF, 0));
    // The parser copies the node, because the answer may arrive after this call returns.
    // dynamic_cast gives null for a node that is not a KRANode, and the parser then holds no node.
    return endCommandWithAnswer(
        new KRAMigratorHWNodeConfigParser(config, notes, dynamic_cast<KRANode*>(node())));
}
