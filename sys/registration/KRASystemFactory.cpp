/*
 * Process-wide factory that hands out new, caller-owned local objects, each made with nothrow new,
 * so a failed allocation yields null. getPlatform resolves a VE through the VE access and reads
 * its distribution from marker files, and getSEM turns that type into a service manager.
 */
#include "sys/registration/KRASystemFactory.h"

#include "sys/content/ProgM.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEFm.h"
#include "sys/services/HTTPCLinux.h"
#include "sys/services/KRAProcSystem.h"
#include "sys/services/SEMDebian.h"
#include "sys/services/SEMLinux.h"
#include "sys/services/SEMSuse.h"
#include "sys/users/UGM.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <memory>
#include <new>

KRASystemFactory defaultSystemFactory;

KRASystemFactory* KRASystemFactory::getSystemFactory()
{
    return &defaultSystemFactory;
}

KRASEM* KRASystemFactory::getSEM(OSDistributionType type) const
{
    switch (type) {
    case OSDebian: return new (std::nothrow) SEMDebian;
    case OSSuSE: return new (std::nothrow) SEMSuse;
    // OSOther, or any value outside the enum, gets the generic manager rooted at the VE
    // init-script directory.
    default: return new (std::nothrow) SEMLinux(krasys_paths::kVEInitDir);
    }
}

KRAUGM* KRASystemFactory::getUGM() const
{
    return new (std::nothrow) UGM;
}

KRAHTTPC* KRASystemFactory::getHTTPC() const
{
    return new (std::nothrow) HTTPCLinux;
}

KRAProc* KRASystemFactory::getProc() const
{
    return new (std::nothrow) KRAProcSystem;
}

KRAProgManagement* KRASystemFactory::getProgManagement() const
{
    return new (std::nothrow) ProgM;
}

int KRASystemFactory::getPlatform(int veid, OSDistributionType* type) const
{
    // A null type returns 1 with nothing resolved, the same code a found VE gives.
    if (!type)
        return 1;
    // With no VE access set, the VE counts as missing; the resolved object is owned here and freed
    // when the function returns.
    std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->resolveVE(veid) : nullptr);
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
