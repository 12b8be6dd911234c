/*
 * Defines the process's registry and, for each area, three getters. The System getter builds from
 * the area's local factory, the Agent getter binds a proxy from the remote factory to the node,
 * and the plain getter picks one of them by isLocal(node). With no factory of the kind asked for,
 * the getter returns null.
 */
#include "lib/request/KRALibFunctionality.h"

#include "lib/request/KRABackup.h"
#include "lib/request/KRABackupStorage.h"
#include "lib/request/KRADev.h"
#include "lib/request/KRAFileManager.h"
#include "lib/request/KRAFunctionalCreate.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRAMigrator.h"
#include "lib/request/KRAPackageManager.h"
#include "lib/request/KRAProgManagement.h"
#include "lib/request/KRASnapshot.h"
#include "lib/request/KRASystem.h"
#include "lib/request/KRAVEAction.h"

// The single registry object, value-initialised, so every factory slot stays null until its setter
// runs.
template <>
KRALibFunctionality KRAFunctionality<KRALibFunctionality>::m_kit{};

// The three getters of one area.
#define KRA_AREA_GETTERS(Area, Interface, system, agent)                     \
    Interface* KRALibFunctionality::get##Area##System()                      \
    {                                                                        \
        return createLocal<Interface>(system);                               \
    }                                                                        \
    Interface* KRALibFunctionality::get##Area##Agent(KRANodeGeneric* node)   \
    {                                                                        \
        return createRemote<Interface>(agent, node);                         \
    }                                                                        \
    Interface* KRALibFunctionality::get##Area(KRANodeGeneric* node)          \
    {                                                                        \
        return isLocal(node) ? get##Area##System() : get##Area##Agent(node); \
    }

// Example: getVEAction(node) for a remote node calls createRemote with m_veActionAgent. No setter
// fills that slot, so the answer is null. A local node uses m_veActionSystem once
// setVEActionSystem has run.
KRA_AREA_GETTERS(VEAction, KRAVEAction, m_veActionSystem, m_veActionAgent)
KRA_AREA_GETTERS(VEBackup, KRABackup, m_veBackupSystem, m_veBackupAgent)
KRA_AREA_GETTERS(BackupStorage, KRABackupStorage, m_backupStorageSystem, m_backupStorageAgent)
KRA_AREA_GETTERS(System, KRASystem, m_systemSystem, m_systemAgent)
KRA_AREA_GETTERS(HWM, KRAHWM, m_hwmSystem, m_hwmAgent)
KRA_AREA_GETTERS(Dev, KRADev, m_devSystem, m_devAgent)
KRA_AREA_GETTERS(Migrator, KRAMigrator, m_migratorSystem, m_migratorAgent)
KRA_AREA_GETTERS(BackupFileManager, KRAFunctional, m_backupFileManagerSystem,
                 m_backupFileManagerAgent)
KRA_AREA_GETTERS(FileManager, KRAFileManager, m_fileManagerSystem, m_fileManagerAgent)
KRA_AREA_GETTERS(ProgManagement, KRAProgManagement, m_progManagementSystem, m_progManagementAgent)
KRA_AREA_GETTERS(PackageManager, KRAPackageManager, m_packageManagerSystem, m_packageManagerAgent)
KRA_AREA_GETTERS(Snapshot, KRASnapshot, m_snapshotSystem, m_snapshotAgent)

#undef KRA_AREA_GETTERS
