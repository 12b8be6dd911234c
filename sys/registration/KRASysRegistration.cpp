// The registration rows of the local classes: the one place of the library
// that names every one of them, so it stands on the top floor (sys/README.md).
// Beside them, the platform root those classes read the node below.
#include "sys/content/KRAFileManagerSystem.h"
#include "sys/content/KRAPackageManagerSystem.h"
#include "sys/content/KRASnapshotSystem.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/node/KRASystemSys.h"
#include "sys/registration/KRASysFunctionality.h"
#include "sys/registration/internal/SystemRows.h"
#include "sys/services/KRADevSystem.h"
#include "sys/ve/KRAVEActionLinux.h"

#include <memory>

namespace {

// Every factory ever registered, freed when the process exits: the registry
// keeps only the latest of each area, and a second registration must not
// leave the first set unreachable.
std::vector<std::unique_ptr<KRAFunctionalFactorySystemBase>>& registeredFactories()
{
    static std::vector<std::unique_ptr<KRAFunctionalFactorySystemBase>> factories;
    return factories;
}

} // namespace

// The areas this library serves, in registration order: hardware node,
// system, VE action, package manager, snapshot, devices, file manager. Each
// local class adds its row here, in that order, as it joins the library, e.g.
//   {&KRALibFunctionality::setHWMSystem, &newSystemFactory<KRAHWMSystem>},
// The VE backup, backup storage, backup file manager, migrator and program
// management areas have no local class.
std::vector<KRASystemRow> systemRows()
{
    return {
        // ---- hardware node
        {&KRALibFunctionality::setHWMSystem, &newSystemFactory<KRAHWMSystem>},
        // ---- end of hardware node
        // ---- system
        {&KRALibFunctionality::setSystemSystem, &newSystemFactory<KRASystemSys>},
        // ---- end of system
        // ---- VE action
        {&KRALibFunctionality::setVEActionSystem, &newSystemFactory<KRAVEActionLinux>},
        // ---- end of VE action
        // ---- package manager and snapshot
        {&KRALibFunctionality::setPackageManagerSystem, &newSystemFactory<KRAPackageManagerSystem>},
        {&KRALibFunctionality::setSnapshotSystem, &newSystemFactory<KRASnapshotSystem>},
        // ---- end of package manager and snapshot
        // ---- devices
        {&KRALibFunctionality::setDevSystem, &newSystemFactory<KRADevSystem>},
        // ---- end of devices
        // ---- file manager
        {&KRALibFunctionality::setFileManagerSystem, &newSystemFactory<KRAFileManagerSystem>},
        // ---- end of file manager
    };
}

void registerSystemRows(const std::vector<KRASystemRow>& rows)
{
    KRALibFunctionality& registry = KRAFunctionality<KRALibFunctionality>::kit();
    for (const KRASystemRow& row : rows) {
        registeredFactories().emplace_back(row.newFactory());
        (registry.*row.set)(registeredFactories().back().get());
    }
}

void initKRAFunctionalitySystem()
{
    registerSystemRows(systemRows());
}

void setKRASystemRoot(const char* root)
{
    krasys_paths::setRoot(root);
}
