/*
 * Forwards device and mount requests to MountsM for the VE a call names, and owns that VE object
 * for the length of the call.
 */
#include "sys/services/KRADevSystem.h"

#include "sys/services/MountsM.h"

#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <climits>
#include <memory>

KRADevSystem::~KRADevSystem() = default;

KRAVECore* KRADevSystem::veOf(int veid)
{
    // Both ids are served by getDummyVE instead of a lookup; when veaccess is unset, every other
    // id yields null.
    if (veid == 0 || veid == INT_MAX)
        return KRAVEAccess::getDummyVE(veid);
    return veaccess ? veaccess->getVE(veid) : nullptr;
}

int KRADevSystem::operate(int veid, const KRADevMountInfo& info, int action)
{
    // The unique_ptr deletes the VE on return, since MountsM gets it only by reference.
    std::unique_ptr<KRAVECore> ve(veOf(veid));
    return ve ? MountsM::operateDevice(*ve, info, action) : -1;
}

int KRADevSystem::getMounts(std::vector<KRADevMountInfo>* list, int veid)
{
    std::unique_ptr<KRAVECore> ve(veOf(veid));
    if (!ve || !list)
        return -1;
    return MountsM::getMounts(*ve, *list);
}

int KRADevSystem::getInfo(KRADeviceInfo* info)
{
    return info ? MountsM::getDeviceInfo(*info) : -1;
}

int KRADevSystem::mount(int veid, const KRADevMountInfo& info)
{
    // Action 0 mounts and action 1 unmounts in MountsM::operateDevice.
    return operate(veid, info, 0);
}

int KRADevSystem::unmount(int veid, const KRADevMountInfo& info)
{
    return operate(veid, info, 1);
}

int KRADevSystem::createDrive(std::string*, int, const KRADevMountInfo&)
{
    return -1;
}

int KRADevSystem::deleteDrive(int, const KRADevMountInfo&)
{
    return -1;
}

int KRADevSystem::resizeDrive(int, const KRADevMountInfo&)
{
    return -1;
}
