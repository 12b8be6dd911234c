#include "sys/core/VECacheLinux.h"

#include "lib/vemodel/KRAVMBufInMemory.h"
#include "sys/core/VECacheLinuxWrite.h"
#include "sys/core/VMBufMmapRead.h"

#include <unistd.h>

#include <new>

KRAVMAccessBufs* VECacheLinux::getCacheAccessBufs()
{
    VMBufMmapRead file(VECacheLinuxWrite::cachePath());
    KRAVMBufInMemory scratch;
    auto* pair = new (std::nothrow) KRAVMAccessBufs(&file, &scratch);
    if (pair != nullptr && (pair->read() == nullptr || pair->write() == nullptr)) {
        delete pair;
        return nullptr;
    }
    return pair;
}

bool VECacheLinux::waitCacheInitialize()
{
    ::sleep(1);
    return true;
}

int VECacheLinux::construct()
{
    ::unlink(VECacheLinuxWrite::cachePath());
    return 0;
}
