#include "lib/request/KRALibFunctionality.h"

#include "lib/clients-content/KRAFileManagerAgent.h"
#include "lib/clients-content/KRAPackageManagerAgent.h"
// ---- program management
#include "lib/clients-content/KRAProgManagementAgent.h"
// ---- end of program management
#include "lib/clients-content/KRASnapshotAgent.h"
// ---- hardware node
#include "lib/clients-ve/KRAHWMAgent.h"
// ---- end of hardware node
#include "lib/clients-ve/KRASystemAgent.h"
#include "lib/request/KRABackup.h"
#include "lib/request/KRABackupStorage.h"
#include "lib/request/KRADev.h"
#include "lib/request/KRAFileManager.h"
#include "lib/request/KRAFunctionalFactoryAgent.h"
#include "lib/request/KRAFunctionalFactorySystem.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRALocalNode.h"
#include "lib/request/KRAMigrator.h"
#include "lib/request/KRAPackageManager.h"
#include "lib/request/KRAProgManagement.h"
#include "lib/request/KRASnapshot.h"
#include "lib/request/KRASystem.h"
#include "lib/request/KRAVEAction.h"

#include <vector>

template <>
KRALibFunctionality KRAFunctionality<KRALibFunctionality>::m_kit{};

namespace {

// The object as the area's interface. A factory registered in the wrong
// slot would hand out another interface: its object is deleted and the
// caller gets null rather than a pointer of the wrong type.
template <class I>
I* asInterface(KRAFunctional* object)
{
    I* typed = dynamic_cast<I*>(object);
    if (!typed)
        delete object;
    return typed;
}

template <class I>
I* createLocal(KRAFunctionalFactorySystemBase* factory)
{
    return factory ? asInterface<I>(factory->createNew()) : nullptr;
}

template <class I>
I* createRemote(KRAFunctionalFactoryAgentBase* factory, KRANodeGeneric* node)
{
    return factory ? asInterface<I>(factory->createNew(node)) : nullptr;
}

// No node, or a node whose type is (or derives from) the local machine's.
bool isLocal(KRANodeGeneric* node)
{
    return !node || dynamic_cast<KRALocalNode*>(node) != nullptr;
}

} // namespace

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

namespace {

// One remote area: its setter and a new factory of its proxy.
struct AgentRow {
    void (KRALibFunctionality::*set)(KRAFunctionalFactoryAgentBase*);
    KRAFunctionalFactoryAgentBase* (*newFactory)();
};

template <class T>
KRAFunctionalFactoryAgentBase* newFactory()
{
    return new KRAFunctionalFactoryAgent<T>;
}

// The areas whose proxies this library carries, in registration order:
// backup storage, hardware node, system, VE backup, devices, migrator,
// program management, file manager, package manager, snapshot. Each proxy
// adds its row here, in that order, as it joins the library, e.g.
//   {&KRALibFunctionality::setHWMAgent, &newFactory<KRAHWMAgent>},
std::vector<AgentRow> agentRows()
{
    return {
        // ---- hardware node
        {&KRALibFunctionality::setHWMAgent, &newFactory<KRAHWMAgent>},
        // ---- end of hardware node
        {&KRALibFunctionality::setSystemAgent, &newFactory<KRASystemAgent>},
        // ---- program management
        {&KRALibFunctionality::setProgManagementAgent, &newFactory<KRAProgManagementAgent>},
        // ---- end of program management
        {&KRALibFunctionality::setFileManagerAgent, &newFactory<KRAFileManagerAgent>},
        {&KRALibFunctionality::setPackageManagerAgent, &newFactory<KRAPackageManagerAgent>},
        {&KRALibFunctionality::setSnapshotAgent, &newFactory<KRASnapshotAgent>},
    };
}

} // namespace

void initKRAFunctionalityAgent()
{
    KRALibFunctionality& registry = KRAFunctionality<KRALibFunctionality>::kit();
    for (const AgentRow& row : agentRows())
        (registry.*row.set)(row.newFactory());
}
