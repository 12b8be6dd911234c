// The client proxy of devices and mounts: every call becomes one command to
// the operator "dev" on the proxy's node. Mount records go out as given:
// checking them is the business of whoever applies them.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRADev.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRANodeGeneric;
class KRARequestComplexAnswer;

class KRA_EXPORT KRADevAgent : public KRARequestModificatorImpl<KRADev>, public virtual KRADev {
public:
    // The fields of a mount record that operate() writes.
    enum FieldMask {
        FIELD_DEVICE = 1,
        FIELD_FILESYSTEM = 2,
        FIELD_PERMANENT = 4,
        FIELD_ACTIVE = 8,
        FIELD_SIZE = 16,
    };

    // The veid that lists the node's own mounts: no veid is sent.
    static constexpr int kNodeMounts = 2147483647;

    explicit KRADevAgent(KRANodeGeneric* node);
    ~KRADevAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else the framework's failure with the last error set; asynchronous
    // calls 0 once sent. A null output is refused with -6 and nothing is
    // sent. Lists read are appended to the caller's.
    int getMounts(std::vector<KRADevMountInfo>* mounts, int veid) override;
    int getInfo(KRADeviceInfo* info) override;
    int mount(int veid, const KRADevMountInfo& mount) override;
    int unmount(int veid, const KRADevMountInfo& mount) override;
    // The new drive's device lands in device.
    int createDrive(std::string* device, int veid, const KRADevMountInfo& drive) override;
    int deleteDrive(int veid, const KRADevMountInfo& drive) override;
    int resizeDrive(int veid, const KRADevMountInfo& drive) override;

    KRADev* getThis() override { return this; }

protected:
    // Sends command with veid, the point and the fields of mount that mask
    // selects; answer (taken over, may be null) reads the reply.
    int operate(int veid, const KRADevMountInfo& mount, int command, int mask,
                KRARequestComplexAnswer* answer);
};
