// The registration rows of the client proxies: the one place of the library
// that names every client, so it stands on the top floor (lib/README.md).
#include "lib/request/KRALibFunctionality.h"

// ---- backup storage
#include "lib/clients-backup/KRABackupStorageAgent.h"
// ---- end of backup storage
// ---- migrator
#include "lib/clients-backup/KRAMigratorAgent.h"
// ---- end of migrator
#include "lib/clients-content/KRAFileManagerAgent.h"
#include "lib/clients-content/KRAPackageManagerAgent.h"
// ---- program management
#include "lib/clients-content/KRAProgManagementAgent.h"
// ---- end of program management
#include "lib/clients-content/KRASnapshotAgent.h"
// ---- devices
#include "lib/clients-services/KRADevAgent.h"
// ---- end of devices
// ---- hardware node
#include "lib/clients-ve/KRAHWMAgent.h"
// ---- end of hardware node
#include "lib/clients-ve/KRASystemAgent.h"
#include "lib/request/KRAFunctionalFactoryAgent.h"

#include <vector>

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
        // ---- backup storage
        {&KRALibFunctionality::setBackupStorageAgent, &newFactory<KRABackupStorageAgent>},
        // ---- end of backup storage
        // ---- hardware node
        {&KRALibFunctionality::setHWMAgent, &newFactory<KRAHWMAgent>},
        // ---- end of hardware node
        {&KRALibFunctionality::setSystemAgent, &newFactory<KRASystemAgent>},
        // ---- migrator
        {&KRALibFunctionality::setMigratorAgent, &newFactory<KRAMigratorAgent>},
        // ---- end of migrator
        // ---- devices
        {&KRALibFunctionality::setDevAgent, &newFactory<KRADevAgent>},
        // ---- end of devices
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
