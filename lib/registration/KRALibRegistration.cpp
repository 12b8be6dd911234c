// The registration rows of the client proxies: the one place of the library
// that names every client, so it stands on the top floor (lib/README.md).
#include "lib/registration/KRALibRegistration.h"

#include "lib/clients-backup/KRABackupAgent.h"
#include "lib/clients-backup/KRABackupStorageAgent.h"
#include "lib/clients-backup/KRAMigratorAgent.h"
#include "lib/clients-content/KRAFileManagerAgent.h"
#include "lib/clients-content/KRAPackageManagerAgent.h"
#include "lib/clients-content/KRAProgManagementAgent.h"
#include "lib/clients-content/KRASnapshotAgent.h"
#include "lib/clients-services/KRADevAgent.h"
#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRASystemAgent.h"
#include "lib/request/KRAFunctionalFactoryAgent.h"
#include "lib/request/KRALibFunctionality.h"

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
        {&KRALibFunctionality::setBackupStorageAgent, &newFactory<KRABackupStorageAgent>},
        {&KRALibFunctionality::setHWMAgent, &newFactory<KRAHWMAgent>},
        {&KRALibFunctionality::setSystemAgent, &newFactory<KRASystemAgent>},
        {&KRALibFunctionality::setVEBackupAgent, &newFactory<KRABackupAgent>},
        {&KRALibFunctionality::setDevAgent, &newFactory<KRADevAgent>},
        {&KRALibFunctionality::setMigratorAgent, &newFactory<KRAMigratorAgent>},
        {&KRALibFunctionality::setProgManagementAgent, &newFactory<KRAProgManagementAgent>},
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
