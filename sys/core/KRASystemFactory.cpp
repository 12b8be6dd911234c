/*
 * Holds one process-wide factory and tells a VE's distribution from marker files inside it.
 */
#include "sys/core/KRASystemFactory.h"

#include "sys/core/VEFm.h"
#include "sys/core/internal/PlatformPaths.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <memory>

KRASystemFactory defaultSystemFactory;

KRASystemFactory* KRASystemFactory::getSystemFactory()
{
    return &defaultSystemFactory;
}

int KRASystemFactory::getPlatform(int veid, OSDistributionType* type) const
{
    // A null out pointer gives 1 with no error message set.
    if (!type)
        return 1;
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->resolveVE(veid) : nullptr);
    // A VE that does not resolve yields 0 with OSOther and an error message; every resolved VE
    // yields 1.
    if (!ve) {
        *type = OSOther;
        setErrorMessage("VE#%d does not exist", veid);
        return 0;
    }
    // SuSE first: a VE that holds both markers is SuSE.
    if (VEFm::fentryExists(*ve, krasys_paths::kVESuseMarker, 0))
        *type = OSSuSE;
    else if (VEFm::fentryExists(*ve, krasys_paths::kVEDebianMarker, 0))
        *type = OSDebian;
    else
        *type = OSOther;
    return 1;
}
