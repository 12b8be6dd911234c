// The management interface of devices and mounts. Its client proxy sends every
// call to the operator "dev". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRADevMountInfo;
class KRADeviceInfo;

class KRA_EXPORT KRADev : public virtual KRARequestModificator<KRADev>, public KRAFunctional {
public:
    ~KRADev() override {}

    virtual int getMounts(std::vector<KRADevMountInfo>*, int) = 0;
    virtual int getInfo(KRADeviceInfo*) = 0;
    virtual int mount(int, const KRADevMountInfo&) = 0;
    virtual int unmount(int, const KRADevMountInfo&) = 0;
    virtual int createDrive(std::string*, int, const KRADevMountInfo&) = 0;
    virtual int deleteDrive(int, const KRADevMountInfo&) = 0;
    virtual int resizeDrive(int, const KRADevMountInfo&) = 0;
};
