/*
 * Writes and reads the backup elements of a message tree: backup kinds, backup options, client
 * nodes, backup records and the parameter records of the restore, selective-restore and backup
 * hauls. Every put/get pair works at the iterator's current element. A writer that enters a child
 * climbs back out of it, and a reader that seeks into a child calls seekUp before it returns, so
 * calls can follow one another at the same level. The haul deserializers read veid first and fail
 * without it, and the backup metadata is handed to KRABackupStorageAgent.
 */
#include "lib/clients-backup/KRABackupParse.h"

#include "lib/clients-backup/KRABackupStorageAgent.h"
#include "lib/clients-backup/internal/BackupElements.h"
#include "lib/clients-backup/internal/BackupValues.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRANode.h"
#include "msg/KRAMessageIterator.h"

#include <climits>
#include <memory>
#include <utility>

using kralib_clients::addMarker;
using kralib_clients::hasChild;
using kralib_clients::readDate;
using kralib_clients::readText;
using kralib_clients::readWholeInt;
using kralib_clients::readWholeInt64;

// The display names used by getBackupTypeString; the count given to VEBackupTypes must match the
// four entries.
HashMap<int, const char*>::MapElem Map_VEBackupTypes_Array[4] = {
    {KRA_BACKUP_NOT_SPECIFIED, "not-specified"},
    {KRA_BACKUP_FULL, "full"},
    {KRA_BACKUP_BASE, "base"},
    {KRA_BACKUP_INCREMENTAL, "incremental"},
};
HashMap<int, const char*> VEBackupTypes(Map_VEBackupTypes_Array, 4);

namespace {

// The kinds as the wire spells them: the short "inc", not the table's name.
struct WireType {
    // KRA_BACKUP_NOT_SPECIFIED has no wire spelling, so putBackupType writes no type element for
    // it.
    KRABackupType type;
    const char* text;
};
const WireType kWireTypes[] = {
    {KRA_BACKUP_FULL, "full"},
    {KRA_BACKUP_BASE, "base"},
    {KRA_BACKUP_INCREMENTAL, "inc"},
};

// Enters a new child id, runs write there and climbs back; nothing when the
// child cannot be made.
template <class Write>
void inNewChild(KRAMessageIterator* it, int id, Write write)
{
    // When the child cannot be made, write never runs and the cursor stays where it was.
    if (it->newChild(id, 0) != 0)
        return;
    write();
    // Returns to the parent so the caller's next put lands at its own level.
    it->seekUp();
}

// Calls read on each child id of the current element, on a cursor of its
// own so the caller's stays put whatever a failing read leaves behind.
// -1 at the first failing read (the earlier ones stand).
template <class Read>
int eachChild(KRAMessageIterator* it, int id, Read read)
{
    // A copy of the cursor, so a read that stops inside a child cannot move the caller's cursor.
    KRAMessageIteratorPtr walk(it->newIterator());
    if (!walk)
        return -1;
    // No child of this id is an empty list, not a failure.
    if (walk->firstChild(id) != 0)
        return 0;
    do {
        if (read(walk.get()) != 0)
            return -1;
    } while (walk->nextSibling(id) == 0);
    return 0;
}

} // namespace

void KRABackupParse::putBackupType(KRAMessageIterator* it, const KRABackupType& type)
{
    // A type outside kWireTypes writes no element; getBackupType will then read it back as full.
    for (const WireType& wire : kWireTypes) {
        if (wire.type == type) {
            it->putValue(std::string(wire.text), KRA_BK_TYPE);
            return;
        }
    }
}

int KRABackupParse::getBackupType(KRAMessageIterator* it, KRABackupType* type)
{
    // Full is stored before the read, so an absent element gives -1 with *type full.
    if (!type)
        return -1;
    *type = KRA_BACKUP_FULL;
    std::string text;
    if (it->getValue(&text, KRA_BK_TYPE) != 0)
        return -1;
    // Text that matches no wire spelling still returns 0 and leaves full; the table name
    // "incremental" is one such text, since the wire spelling is "inc".
    for (const WireType& wire : kWireTypes) {
        if (text == wire.text)
            *type = wire.type;
    }
    return 0;
}

const char* KRABackupParse::getBackupTypeString(int type)
{
    // A type that has no name falls back to the "not-specified" name.
    const char* name = VEBackupTypes[type];
    return name ? name : VEBackupTypes[KRA_BACKUP_NOT_SPECIFIED];
}

void KRABackupParse::putBackupOptions(KRAMessageIterator* it, const KRABackupOptions& options)
{
    putBackupType(it, options.type);
    if (options.stop)
        addMarker(it, KRA_BK_STOP);
    // The policy child appears only when at least one of these two bits is set; no other policy
    // bits are written.
    if (options.policy & (KRA_BACKUP_IGNORE_ERROR | KRA_BACKUP_IGNORE_UNEXISTENT)) {
        inNewChild(it, KRA_BK_POLICY, [&] {
            if (options.policy & KRA_BACKUP_IGNORE_ERROR)
                addMarker(it, KRA_BK_IGNORE_ERROR);
            if (options.policy & KRA_BACKUP_IGNORE_UNEXISTENT)
                addMarker(it, KRA_BK_IGNORE_UNEXISTENT);
        });
    }
    if (options.remove) {
        // The remove child is written even without a previous backup; an empty child still means
        // remove.
        inNewChild(it, KRA_BK_REMOVE, [&] {
            if (!options.previous.isempty())
                putBackup(it, options.previous, KRA_BK_BACKUP);
        });
    }
}

int KRABackupParse::getBackupOptions(KRAMessageIterator* it, KRABackupOptions* options)
{
    if (!options)
        return -1;
    // The result is ignored: a missing type leaves full and never fails the options. Policy bits
    // are ORed into what *options already holds, while stop is overwritten.
    getBackupType(it, &options->type);
    options->stop = hasChild(it, KRA_BK_STOP);
    if (it->seek(KRA_BK_POLICY) == 0) {
        if (hasChild(it, KRA_BK_IGNORE_ERROR))
            options->policy |= KRA_BACKUP_IGNORE_ERROR;
        if (hasChild(it, KRA_BK_IGNORE_UNEXISTENT))
            options->policy |= KRA_BACKUP_IGNORE_UNEXISTENT;
        it->seekUp();
    }
    if (it->seek(KRA_BK_REMOVE) == 0) {
        options->remove = true;
        // Cleared first, so a remove child without a readable backup leaves previous empty.
        options->previous.clear();
        getBackup(it, options->previous, KRA_BK_BACKUP);
        it->seekUp();
    }
    return 0;
}

void KRABackupParse::putClientNode(KRAMessageIterator* it, const KRABackupNodeInfo& node)
{
    if (!node.empty()) {
        inNewChild(it, KRA_BK_NODE, [&] {
            if (!node.id.empty())
                it->putValue(node.id, KRA_BK_ID);
            if (!node.address.empty())
                it->putValue(node.address, KRA_BK_ADDRESS);
        });
    }
    // An address names one node: the flag for all of them would contradict it.
    if (node.address.empty() && node.global)
        addMarker(it, KRA_BK_GLOBAL);
}

void KRABackupParse::putClientNode(KRAMessageIterator* it, KRANode* client, KRANodeGeneric* request)
{
    if (!client)
        return;
    // The test compares agent addresses, but the IP address is what is written.
    std::string address = client->getAgentAddress();
    // The request node's own backups need no client node: the operator is
    // already there.
    if (address.empty() || (request && request->getAgentAddress() == address))
        return;
    inNewChild(it, KRA_BK_NODE, [&] { it->putValue(client->getAgentIPAddress(), KRA_BK_ADDRESS); });
}

int KRABackupParse::getClientNode(KRAMessageIterator* it, KRABackupNodeInfo* node)
{
    if (!node)
        return -1;
    // Read before and apart from the node child, so a record can carry the flag without a node.
    node->global = hasChild(it, KRA_BK_GLOBAL);
    if (it->seek(KRA_BK_NODE) != 0)
        return 0;
    int result = 0;
    std::string text;
    // The address wins: a node child holding both an address and an id sets only the address. A
    // child with neither gives -1 but is still left through seekUp.
    if (it->getValue(&text, KRA_BK_ADDRESS) == 0)
        node->address = text;
    else if (it->getValue(&text, KRA_BK_ID) == 0)
        node->id = text;
    else
        result = -1;
    it->seekUp();
    return result;
}

void KRABackupParse::putBackup(KRAMessageIterator* it, const KRAVEBackup& backup, int id)
{
    // With id 0 the fields go into the current element.
    if (id != 0 && it->newChild(id, 0) != 0)
        return;
    it->putValue(backup.id, KRA_BK_ID);
    putBackupType(it, backup.type);
    it->putValue(backup.veid, KRA_BK_VEID);
    // The narrow element while the size fits it, as older peers read it.
    if (backup.size >= INT32_MIN && backup.size <= INT32_MAX)
        it->putValue(int(backup.size), KRA_BK_SIZE);
    else
        it->putValueLongLong(backup.size, KRA_BK_SIZE);
    it->putValueTime(backup.date, KRA_BK_DATE);
    // The node child is written even when nodeId is empty.
    inNewChild(it, KRA_BK_NODE, [&] { it->putValue(backup.nodeId, KRA_BK_ID); });
    // Only a positive count is written.
    if (backup.count > 0)
        it->putValue(backup.count, KRA_BK_COUNT);
    if (id != 0)
        it->seekUp();
}

int KRABackupParse::getBackup(KRAMessageIterator* it, KRAVEBackup& backup, int id)
{
    if (id != 0 && it->seek(id) != 0)
        return -1;
    int result = -1;
    std::string backupId;
    // Only the id is required; every other field that is absent keeps the value backup already
    // had.
    if (it->getValue(&backupId, KRA_BK_ID) == 0) {
        backup.id = std::move(backupId);
        getBackupType(it, &backup.type);
        readWholeInt(it, KRA_BK_VEID, &backup.veid);
        long long size = 0;
        if (readWholeInt64(it, KRA_BK_SIZE, &size) == 0)
            backup.size = size;
        readDate(it, KRA_BK_DATE, &backup.date);
        readWholeInt(it, KRA_BK_COUNT, &backup.count);
        if (it->seek(KRA_BK_NODE) == 0) {
            readText(it, KRA_BK_ID, &backup.nodeId);
            it->seekUp();
        }
        result = 0;
    }
    // The seeked child is left even when it had no id.
    if (id != 0)
        it->seekUp();
    return result;
}

int KRABackupParse::serializeRestoreParams(KRAVERestoreSerializerParams* params,
                                           KRAMessageIterator* it)
{
    // veid comes before the backup id, the order deserializeRestoreParams reads them in.
    it->putValue(params->veid, KRA_BK_VEID);
    it->putValue(params->id, KRA_BK_ID);
    return 0;
}

int KRABackupParse::deserializeRestoreParams(KRAMessageIterator* it,
                                             KRAVERestoreSerializerParams* params)
{
    if (!params || readWholeInt(it, KRA_BK_VEID, &params->veid) != 0)
        return -1;
    return it->getValue(&params->id, KRA_BK_ID) == 0 ? 0 : -1;
}

int KRABackupParse::serializeSelectiveRestoreParams(KRAVESelectiveRestoreSerializerParams* params,
                                                    KRAMessageIterator* it)
{
    serializeRestoreParams(params, it);
    // Base64 lets paths with any bytes travel.
    kraMessagePutVectorBase64(it, params->paths, KRA_BK_PATH, 0);
    return 0;
}

int KRABackupParse::deserializeSelectiveRestoreParams(KRAMessageIterator* it,
                                                      KRAVESelectiveRestoreSerializerParams* params)
{
    if (deserializeRestoreParams(it, params) != 0)
        return -1;
    return kraMessageGetVectorBase64(it, &params->paths, KRA_BK_PATH, 0) == 0 ? 0 : -1;
}

int KRABackupParse::serializeBackupParams(KRAVEBackupSerializerParams* params,
                                          KRAMessageIterator* it)
{
    it->putValue(params->veid, KRA_BK_VEID);
    putBackupOptions(it, params->options);
    // A null list writes no backup children.
    if (params->backups) {
        for (const KRAVEBackup& backup : *params->backups)
            putBackup(it, backup, KRA_BK_BACKUP);
    }
    // The metadata comes last, and its result is the result of the whole call.
    return KRABackupStorageAgent::serializeMetaData(params->metadata, it, 0);
}

int KRABackupParse::deserializeBackupParams(KRAMessageIterator* it,
                                            KRAVEBackupSerializerParams* params)
{
    if (!params || readWholeInt(it, KRA_BK_VEID, &params->veid) != 0)
        return -1;
    // The options never fail the read, whatever is absent.
    getBackupOptions(it, &params->options);
    std::vector<KRAVEBackup>* list = params->backups;
    // Each child is read into a fresh record. A child without an id stops the walk with -1, and
    // the records already appended stay in the caller's list.
    int read = eachChild(it, KRA_BK_BACKUP, [list](KRAMessageIterator* at) {
        KRAVEBackup backup;
        if (getBackup(at, backup, 0) != 0)
            return -1;
        if (list)
            list->push_back(backup);
        return 0;
    });
    if (read != 0)
        return -1;
    return KRABackupStorageAgent::deserializeMetaData(it, &params->metadata, 0);
}

// ---- selective-restore options

int KRAValueSerializer<KRASelectiveRestoreOptions>::putValue(
    KRAMessageIterator* it, const KRASelectiveRestoreOptions& options)
{
    // Written as the int 1 or 0.
    it->putValue(options.skip_locked ? 1 : 0, KRA_BK_SKIP_LOCKED);
    return 0;
}

int KRAValueSerializer<KRASelectiveRestoreOptions>::getValue(KRAMessageIterator* it,
                                                             KRASelectiveRestoreOptions* options)
{
    bool skip = false;
    // An absent element leaves skip_locked unchanged and still returns 0; only null options give
    // -1.
    if (options && it->getValue(&skip, KRA_BK_SKIP_LOCKED) == 0)
        options->skip_locked = skip;
    return options ? 0 : -1;
}
