// The functionality registry: for twelve management areas it hands out, per
// node, either the local implementation (for no node or the local machine)
// or the client proxy bound to the node, from the factories registered at
// program start. An area without the factory of the kind asked for answers
// null: no getter falls back from one kind to the other. Registration runs
// before any getter and is not locked.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctionality.h"

class KRABackup;
class KRABackupStorage;
class KRADev;
class KRAFileManager;
class KRAFunctional;
class KRAFunctionalFactoryAgentBase;
class KRAFunctionalFactorySystemBase;
class KRAHWM;
class KRAMigrator;
class KRANodeGeneric;
class KRAPackageManager;
class KRAProgManagement;
class KRASnapshot;
class KRASystem;
class KRAVEAction;

class KRA_EXPORT KRALibFunctionality {
public:
    // Every object returned is new and belongs to the caller, who deletes it
    // through its interface (or through KRAFunctional).
    KRAVEAction* getVEActionSystem();
    KRAVEAction* getVEActionAgent(KRANodeGeneric* node);
    KRAVEAction* getVEAction(KRANodeGeneric* node);
    KRABackup* getVEBackupSystem();
    KRABackup* getVEBackupAgent(KRANodeGeneric* node);
    KRABackup* getVEBackup(KRANodeGeneric* node);
    KRABackupStorage* getBackupStorageSystem();
    KRABackupStorage* getBackupStorageAgent(KRANodeGeneric* node);
    KRABackupStorage* getBackupStorage(KRANodeGeneric* node);
    KRASystem* getSystemSystem();
    KRASystem* getSystemAgent(KRANodeGeneric* node);
    KRASystem* getSystem(KRANodeGeneric* node);
    KRAHWM* getHWMSystem();
    KRAHWM* getHWMAgent(KRANodeGeneric* node);
    KRAHWM* getHWM(KRANodeGeneric* node);
    KRADev* getDevSystem();
    KRADev* getDevAgent(KRANodeGeneric* node);
    KRADev* getDev(KRANodeGeneric* node);
    KRAMigrator* getMigratorSystem();
    KRAMigrator* getMigratorAgent(KRANodeGeneric* node);
    KRAMigrator* getMigrator(KRANodeGeneric* node);
    // The backup file manager has no interface of its own and no factory:
    // its getters always answer null.
    KRAFunctional* getBackupFileManagerSystem();
    KRAFunctional* getBackupFileManagerAgent(KRANodeGeneric* node);
    KRAFunctional* getBackupFileManager(KRANodeGeneric* node);
    KRAFileManager* getFileManagerSystem();
    KRAFileManager* getFileManagerAgent(KRANodeGeneric* node);
    KRAFileManager* getFileManager(KRANodeGeneric* node);
    KRAProgManagement* getProgManagementSystem();
    KRAProgManagement* getProgManagementAgent(KRANodeGeneric* node);
    KRAProgManagement* getProgManagement(KRANodeGeneric* node);
    KRAPackageManager* getPackageManagerSystem();
    KRAPackageManager* getPackageManagerAgent(KRANodeGeneric* node);
    KRAPackageManager* getPackageManager(KRANodeGeneric* node);
    KRASnapshot* getSnapshotSystem();
    KRASnapshot* getSnapshotAgent(KRANodeGeneric* node);
    KRASnapshot* getSnapshot(KRANodeGeneric* node);

    // Each setter stores the factory and nothing else: the one it replaces
    // is neither deleted nor returned; factories live as long as the process.
    void setVEBackupAgent(KRAFunctionalFactoryAgentBase* factory) { m_veBackupAgent = factory; }
    void setBackupStorageAgent(KRAFunctionalFactoryAgentBase* factory)
    {
        m_backupStorageAgent = factory;
    }
    void setSystemAgent(KRAFunctionalFactoryAgentBase* factory) { m_systemAgent = factory; }
    void setHWMAgent(KRAFunctionalFactoryAgentBase* factory) { m_hwmAgent = factory; }
    void setDevAgent(KRAFunctionalFactoryAgentBase* factory) { m_devAgent = factory; }
    void setMigratorAgent(KRAFunctionalFactoryAgentBase* factory) { m_migratorAgent = factory; }
    void setFileManagerAgent(KRAFunctionalFactoryAgentBase* factory)
    {
        m_fileManagerAgent = factory;
    }
    void setProgManagementAgent(KRAFunctionalFactoryAgentBase* factory)
    {
        m_progManagementAgent = factory;
    }
    void setPackageManagerAgent(KRAFunctionalFactoryAgentBase* factory)
    {
        m_packageManagerAgent = factory;
    }
    void setSnapshotAgent(KRAFunctionalFactoryAgentBase* factory) { m_snapshotAgent = factory; }

    void setVEActionSystem(KRAFunctionalFactorySystemBase* factory) { m_veActionSystem = factory; }
    void setSystemSystem(KRAFunctionalFactorySystemBase* factory) { m_systemSystem = factory; }
    void setHWMSystem(KRAFunctionalFactorySystemBase* factory) { m_hwmSystem = factory; }
    void setDevSystem(KRAFunctionalFactorySystemBase* factory) { m_devSystem = factory; }
    void setFileManagerSystem(KRAFunctionalFactorySystemBase* factory)
    {
        m_fileManagerSystem = factory;
    }
    void setPackageManagerSystem(KRAFunctionalFactorySystemBase* factory)
    {
        m_packageManagerSystem = factory;
    }
    void setSnapshotSystem(KRAFunctionalFactorySystemBase* factory) { m_snapshotSystem = factory; }

private:
    // One pair per area, the local factory first; all null until registered.
    // Slots without a setter stay null.
    KRAFunctionalFactorySystemBase* m_veActionSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_veActionAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_veBackupSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_veBackupAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_backupStorageSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_backupStorageAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_systemSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_systemAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_hwmSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_hwmAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_devSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_devAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_migratorSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_migratorAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_backupFileManagerSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_backupFileManagerAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_fileManagerSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_fileManagerAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_progManagementSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_progManagementAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_packageManagerSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_packageManagerAgent = nullptr;
    KRAFunctionalFactorySystemBase* m_snapshotSystem = nullptr;
    KRAFunctionalFactoryAgentBase* m_snapshotAgent = nullptr;
};

// The process's registry, defined once in this library; the system layer
// and plug-ins register into the same object.
template <>
KRALibFunctionality KRAFunctionality<KRALibFunctionality>::m_kit;
