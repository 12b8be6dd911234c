/*
 * Each device call becomes one "dev" command. getMounts and getInfo open their command directly,
 * while mount, unmount and the three drive calls go through operate(), which writes the VE id, the
 * point and the fields that its mask selects. Calls that read an answer hand endCommandWithAnswer
 * a parser bound to the caller's record or list. A null output is refused before any packet is
 * opened.
 */
#include "lib/clients-services/KRADevAgent.h"

#include "lib/clients-services/KRADevAnswers.h"
#include "lib/clients-services/KRADevMountInfo.h"
#include "lib/clients-services/KRADeviceInfo.h"
#include "lib/clients-services/internal/NodeAccessElements.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using namespace kralib_nodeaccess;

KRADevAgent::KRADevAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRADev>(node, "dev")
{}

KRADevAgent::~KRADevAgent()
{}

int KRADevAgent::getMounts(std::vector<KRADevMountInfo>* mounts, int veid)
{
    // The answer would be written through the pointer, possibly on the
    // loop thread.
    if (!mounts)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it = openCommand(*this, EL_GET_MOUNTS);
    if (!it)
        return -1;
    // kNodeMounts leaves out the VE id child entirely, so the operator gets no VE to list and
    // lists the node's own mounts.
    if (veid != kNodeMounts)
        it->putValue(veid, EL_VEID);
    return endCommandWithAnswer(new KRADevMountInfoListParser(*mounts));
}

int KRADevAgent::getInfo(KRADeviceInfo* info)
{
    if (!info)
        return setInvalidParamsErr();
    // getInfo sends the bare command; the parser built on a KRADeviceInfo appends file systems,
    // devices and partitions to the caller's lists.
    KRAMessageIteratorPtr it = openCommand(*this, EL_GET_INFO);
    if (!it)
        return -1;
    return endCommandWithAnswer(new KRADeviceInfoParser(*info));
}

int KRADevAgent::mount(int veid, const KRADevMountInfo& mount)
{
    // mount and unmount send the same fields; only the command element differs.
    return operate(veid, mount, EL_MOUNT,
                   FIELD_DEVICE | FIELD_FILESYSTEM | FIELD_PERMANENT | FIELD_ACTIVE, nullptr);
}

int KRADevAgent::unmount(int veid, const KRADevMountInfo& mount)
{
    return operate(veid, mount, EL_UMOUNT,
                   FIELD_DEVICE | FIELD_FILESYSTEM | FIELD_PERMANENT | FIELD_ACTIVE, nullptr);
}

int KRADevAgent::createDrive(std::string* device, int veid, const KRADevMountInfo& drive)
{
    if (!device)
        return setInvalidParamsErr();
    // Only device and size go out; the parser built on a string writes the new drive's device into
    // *device.
    return operate(veid, drive, EL_CREATE_DRIVE, FIELD_DEVICE | FIELD_SIZE,
                   new KRADeviceInfoParser(*device));
}

int KRADevAgent::deleteDrive(int veid, const KRADevMountInfo& drive)
{
    // A mask of 0 sends just the VE id and the point, which name the drive.
    return operate(veid, drive, EL_DELETE_DRIVE, 0, nullptr);
}

int KRADevAgent::resizeDrive(int veid, const KRADevMountInfo& drive)
{
    // Only the size is sent beyond the VE id and the point.
    return operate(veid, drive, EL_RESIZE_DRIVE, FIELD_SIZE, nullptr);
}

int KRADevAgent::operate(int veid, const KRADevMountInfo& mount, int command, int mask,
                         KRARequestComplexAnswer* answer)
{
    // Owning answer here means an early return after a failed openCommand still frees it;
    // release() below passes ownership on only once the packet exists.
    std::unique_ptr<KRARequestComplexAnswer> held(answer);
    KRAMessageIteratorPtr it = openCommand(*this, command);
    if (!it)
        return -1;
    // A plain child: the packet's VE rights are the caller's business.
    it->putValue(veid, EL_VEID);
    it->putValue(mount.point, EL_POINT);
    if (mask & FIELD_DEVICE)
        putNonEmpty(it.get(), EL_DEVICE, mount.device);
    if (mask & FIELD_FILESYSTEM)
        putNonEmpty(it.get(), EL_FILESYSTEM, mount.filesystem);
    if (mask & FIELD_PERMANENT)
        putFlag(it.get(), EL_PERMANENT, mount.permanent);
    if (mask & FIELD_ACTIVE)
        putFlag(it.get(), EL_ACTIVE, mount.active);
    // Sizes travel as the signed 64-bit value of the same bits, so every
    // unsigned size comes back exactly.
    if (mask & FIELD_SIZE)
        it->putValueLongLong(static_cast<long long>(mount.size), EL_SIZE);
    return endCommandWithAnswer(held.release());
}
