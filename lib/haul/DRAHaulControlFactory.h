// The registry of haul pieces: for each kind of haul (backup, restore,
// selective restore, and migration VE to physical, physical to VE and VE to
// VE) the control, the serializer end and the deserializer end, each from a
// local factory (the piece works in this process) and a remote one (a proxy
// of a serializer operator on a node), plus the local backup collector. The
// program that supplies the concrete hauls fills the slots; the library
// fills none. A choosing getter takes the local form for a null node or a
// KRALocalNode and the remote form for any other node, without falling back
// to the other form when the chosen slot is empty.
#pragma once

#include "common/Compiler.h"

class DRAHaulControl;
class DRAHaulSerializerBase;
class KRAFunctional;
class KRAFunctionalFactoryAgentBase;
class KRAFunctionalFactorySystemBase;
class KRANodeGeneric;

// A plain record: the slots are filled before any getter is used and are
// not owned. Every getter returns a new object owned by the caller, or null
// when the slot is empty or its factory made nothing of the expected kind.
struct KRA_EXPORT DRAHaulControlFactory {
    KRAFunctionalFactorySystemBase* backupControlSystem;
    KRAFunctionalFactoryAgentBase* backupControlAgent;
    KRAFunctionalFactorySystemBase* backupSerializerSystem;
    KRAFunctionalFactoryAgentBase* backupSerializerAgent;
    KRAFunctionalFactorySystemBase* backupDeserializerSystem;
    KRAFunctionalFactoryAgentBase* backupDeserializerAgent;
    KRAFunctionalFactorySystemBase* restoreControlSystem;
    KRAFunctionalFactoryAgentBase* restoreControlAgent;
    KRAFunctionalFactorySystemBase* restoreSerializerSystem;
    KRAFunctionalFactoryAgentBase* restoreSerializerAgent;
    KRAFunctionalFactorySystemBase* restoreDeserializerSystem;
    KRAFunctionalFactoryAgentBase* restoreDeserializerAgent;
    KRAFunctionalFactorySystemBase* selectiveRestoreControlSystem;
    KRAFunctionalFactoryAgentBase* selectiveRestoreControlAgent;
    KRAFunctionalFactorySystemBase* selectiveRestoreSerializerSystem;
    KRAFunctionalFactoryAgentBase* selectiveRestoreSerializerAgent;
    KRAFunctionalFactorySystemBase* selectiveRestoreDeserializerSystem;
    KRAFunctionalFactoryAgentBase* selectiveRestoreDeserializerAgent;
    KRAFunctionalFactorySystemBase* migrateV2PControlSystem;
    KRAFunctionalFactoryAgentBase* migrateV2PControlAgent;
    KRAFunctionalFactorySystemBase* migrateV2PSerializerSystem;
    KRAFunctionalFactoryAgentBase* migrateV2PSerializerAgent;
    KRAFunctionalFactorySystemBase* migrateV2PDeserializerSystem;
    KRAFunctionalFactoryAgentBase* migrateV2PDeserializerAgent;
    KRAFunctionalFactorySystemBase* migrateP2VControlSystem;
    KRAFunctionalFactoryAgentBase* migrateP2VControlAgent;
    KRAFunctionalFactorySystemBase* migrateP2VSerializerSystem;
    KRAFunctionalFactoryAgentBase* migrateP2VSerializerAgent;
    KRAFunctionalFactorySystemBase* migrateP2VDeserializerSystem;
    KRAFunctionalFactoryAgentBase* migrateP2VDeserializerAgent;
    KRAFunctionalFactorySystemBase* migrateV2VControlSystem;
    KRAFunctionalFactoryAgentBase* migrateV2VControlAgent;
    KRAFunctionalFactorySystemBase* migrateV2VSerializerSystem;
    KRAFunctionalFactoryAgentBase* migrateV2VSerializerAgent;
    KRAFunctionalFactorySystemBase* migrateV2VDeserializerSystem;
    KRAFunctionalFactoryAgentBase* migrateV2VDeserializerAgent;
    KRAFunctionalFactorySystemBase* backupCollectorSystem;

    // Backup
    DRAHaulControl* getBackupControl(KRANodeGeneric* node);
    DRAHaulControl* getBackupControlSystem();
    DRAHaulControl* getBackupControlAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getBackupSerializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getBackupSerializerSystem();
    DRAHaulSerializerBase* getBackupSerializerAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getBackupDeserializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getBackupDeserializerSystem();
    DRAHaulSerializerBase* getBackupDeserializerAgent(KRANodeGeneric* node);
    // Restore
    DRAHaulControl* getRestoreControl(KRANodeGeneric* node);
    DRAHaulControl* getRestoreControlSystem();
    DRAHaulControl* getRestoreControlAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getRestoreSerializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getRestoreSerializerSystem();
    DRAHaulSerializerBase* getRestoreSerializerAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getRestoreDeserializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getRestoreDeserializerSystem();
    DRAHaulSerializerBase* getRestoreDeserializerAgent(KRANodeGeneric* node);
    // SelectiveRestore
    DRAHaulControl* getSelectiveRestoreControl(KRANodeGeneric* node);
    DRAHaulControl* getSelectiveRestoreControlSystem();
    DRAHaulControl* getSelectiveRestoreControlAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getSelectiveRestoreSerializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getSelectiveRestoreSerializerSystem();
    DRAHaulSerializerBase* getSelectiveRestoreSerializerAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getSelectiveRestoreDeserializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getSelectiveRestoreDeserializerSystem();
    DRAHaulSerializerBase* getSelectiveRestoreDeserializerAgent(KRANodeGeneric* node);
    // MigrateV2P
    DRAHaulControl* getMigrateV2PControl(KRANodeGeneric* node);
    DRAHaulControl* getMigrateV2PControlSystem();
    DRAHaulControl* getMigrateV2PControlAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2PSerializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2PSerializerSystem();
    DRAHaulSerializerBase* getMigrateV2PSerializerAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2PDeserializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2PDeserializerSystem();
    DRAHaulSerializerBase* getMigrateV2PDeserializerAgent(KRANodeGeneric* node);
    // MigrateP2V
    DRAHaulControl* getMigrateP2VControl(KRANodeGeneric* node);
    DRAHaulControl* getMigrateP2VControlSystem();
    DRAHaulControl* getMigrateP2VControlAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateP2VSerializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateP2VSerializerSystem();
    DRAHaulSerializerBase* getMigrateP2VSerializerAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateP2VDeserializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateP2VDeserializerSystem();
    DRAHaulSerializerBase* getMigrateP2VDeserializerAgent(KRANodeGeneric* node);
    // MigrateV2V
    DRAHaulControl* getMigrateV2VControl(KRANodeGeneric* node);
    DRAHaulControl* getMigrateV2VControlSystem();
    DRAHaulControl* getMigrateV2VControlAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2VSerializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2VSerializerSystem();
    DRAHaulSerializerBase* getMigrateV2VSerializerAgent(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2VDeserializer(KRANodeGeneric* node);
    DRAHaulSerializerBase* getMigrateV2VDeserializerSystem();
    DRAHaulSerializerBase* getMigrateV2VDeserializerAgent(KRANodeGeneric* node);
    // The backup collector has a local form only.
    KRAFunctional* getBackupCollectorSystem();
};
