// The mounts and devices of this node and of its VEs (MountsM does the
// work). The VE ids 0 and 2147483647 stand for the node itself; any other
// VE is looked up with the default VE access, -1 when it does not exist.
// Drives are not made here: their operations return -1.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRADev.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAVECore;

class KRA_EXPORT KRADevSystem : public virtual KRARequestModificatorDummy<KRADev>, public KRADev {
public:
    KRADevSystem() = default;
    ~KRADevSystem() override;

    KRADev* getThis() override { return this; }

    // A null list is -1.
    int getMounts(std::vector<KRADevMountInfo>* list, int veid) override;
    // A null record is -1.
    int getInfo(KRADeviceInfo* info) override;
    int mount(int veid, const KRADevMountInfo& info) override;
    int unmount(int veid, const KRADevMountInfo& info) override;
    int createDrive(std::string* name, int veid, const KRADevMountInfo& info) override;
    int deleteDrive(int veid, const KRADevMountInfo& info) override;
    int resizeDrive(int veid, const KRADevMountInfo& info) override;

private:
    // The VE of a call, owned by the caller; null when it does not exist.
    static KRAVECore* veOf(int veid);
    static int operate(int veid, const KRADevMountInfo& info, int action);
};
