// The element forms of the backup records and of the backup, restore and
// selective-restore haul parameters. Both ends of the protocol use them, so
// each reader is its writer's inverse unless its comment says otherwise.
// Every function works on the element the cursor stands on and leaves the
// cursor there; a reader given a null output pointer answers -1 and writes
// nothing.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-backup/KRABackupParams.h"
#include "lib/clients-backup/KRABackupRecords.h"

class KRAMessageIterator;
class KRANode;
class KRANodeGeneric;

class KRA_EXPORT KRABackupParse {
public:
    // "type" as "full", "base" or "inc"; nothing for another kind.
    static void putBackupType(KRAMessageIterator* it, const KRABackupType& type);
    // Sets full first: -1 without "type"; an unknown text stays full with 0.
    static int getBackupType(KRAMessageIterator* it, KRABackupType* type);
    // The kind's name; "not-specified" for a value that is no kind.
    static const char* getBackupTypeString(int type);

    // type, stop, policy (non-zero bits only), remove (with the previous
    // backup only when its id is set), without a wrapper.
    static void putBackupOptions(KRAMessageIterator* it, const KRABackupOptions& options);
    // ORs the policy bits into those already set; an absent remove leaves
    // the field alone. 0 (-1 only for a null options).
    static int getBackupOptions(KRAMessageIterator* it, KRABackupOptions* options);

    // node{id, address} with what is set; the global flag beside it only
    // when no address was written.
    static void putClientNode(KRAMessageIterator* it, const KRABackupNodeInfo& node);
    // node{address} of the client's agent as an IP address; nothing for a
    // null client, one without an agent address, or one reached at the
    // request node's own agent address.
    static void putClientNode(KRAMessageIterator* it, KRANode* client, KRANodeGeneric* request);
    // global from the flag; inside node the address, else the id (so a
    // node that holds both reads back with its address only). No node: 0
    // with address and id as they were; a node with neither: -1.
    static int getClientNode(KRAMessageIterator* it, KRABackupNodeInfo* node);

    // The record into a new child id (0: the current element).
    static void putBackup(KRAMessageIterator* it, const KRAVEBackup& backup, int id);
    // The record from the first child id (0: the current element); -1 when
    // that child or "id" is missing. Absent elements leave their fields.
    static int getBackup(KRAMessageIterator* it, KRAVEBackup& backup, int id);

    static int serializeRestoreParams(KRAVERestoreSerializerParams* params, KRAMessageIterator* it);
    // veid and id both required.
    static int deserializeRestoreParams(KRAMessageIterator* it,
                                        KRAVERestoreSerializerParams* params);
    static int serializeSelectiveRestoreParams(KRAVESelectiveRestoreSerializerParams* params,
                                               KRAMessageIterator* it);
    static int deserializeSelectiveRestoreParams(KRAMessageIterator* it,
                                                 KRAVESelectiveRestoreSerializerParams* params);

    // veid, options, one backup element per listed backup, the metadata;
    // -1 when the metadata cannot be written.
    static int serializeBackupParams(KRAVEBackupSerializerParams* params, KRAMessageIterator* it);
    // veid required; backups are appended to the record's list (those
    // before a failing one stay) and, without a list, still checked and
    // dropped; a backup without id or an unreadable metadata gives -1.
    static int deserializeBackupParams(KRAMessageIterator* it, KRAVEBackupSerializerParams* params);
};
