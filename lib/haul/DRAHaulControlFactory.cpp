/*
 * Defines the 54 macro-made getters of the haul registry and the collector getter. For each kind
 * and role, the System getter builds from the local factory slot through createLocal. The Agent
 * getter builds from the remote slot for a node through createRemote. The plain getter picks one
 * of the two by isLocal(node) and never tries the other form.
 */
#include "lib/haul/DRAHaulControlFactory.h"

#include "lib/haul/DRAHaulControl.h"
#include "lib/haul/DRAHaulSerializerBase.h"
#include "lib/request/KRAFunctionalCreate.h"

// The three getters of one piece of one kind of haul.
#define DRA_HAUL_PIECE(Kind, kind, Role, Type)                                           \
    Type* DRAHaulControlFactory::get##Kind##Role##System()                               \
    {                                                                                    \
        return createLocal<Type>(kind##Role##System);                                    \
    }                                                                                    \
    Type* DRAHaulControlFactory::get##Kind##Role##Agent(KRANodeGeneric* node)            \
    {                                                                                    \
        return createRemote<Type>(kind##Role##Agent, node);                              \
    }                                                                                    \
    Type* DRAHaulControlFactory::get##Kind##Role(KRANodeGeneric* node)                   \
    {                                                                                    \
        return isLocal(node) ? get##Kind##Role##System() : get##Kind##Role##Agent(node); \
    }

// Each kind gets nine getters. The serializer and deserializer pieces share the return type
// DRAHaulSerializerBase and differ only in the slots they read: getBackupDeserializerAgent reads
// backupDeserializerAgent.
#define DRA_HAUL_KIND(Kind, kind)                                 \
    DRA_HAUL_PIECE(Kind, kind, Control, DRAHaulControl)           \
    DRA_HAUL_PIECE(Kind, kind, Serializer, DRAHaulSerializerBase) \
    DRA_HAUL_PIECE(Kind, kind, Deserializer, DRAHaulSerializerBase)

// Each expansion needs six slots and nine declarations with matching names in the header, or it
// does not compile.
DRA_HAUL_KIND(Backup, backup)
DRA_HAUL_KIND(Restore, restore)
DRA_HAUL_KIND(SelectiveRestore, selectiveRestore)
DRA_HAUL_KIND(MigrateV2P, migrateV2P)
DRA_HAUL_KIND(MigrateP2V, migrateP2V)
DRA_HAUL_KIND(MigrateV2V, migrateV2V)

#undef DRA_HAUL_KIND
#undef DRA_HAUL_PIECE

KRAFunctional* DRAHaulControlFactory::getBackupCollectorSystem()
{
    // Written by hand because the collector has a local slot only and returns a plain
    // KRAFunctional. An empty slot gives null.
    return backupCollectorSystem ? backupCollectorSystem->createNew() : nullptr;
}
