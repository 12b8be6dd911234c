/*
 * Linux cache access over a cache file read through mmap, at the path VECacheLinuxWrite gives.
 */
#include "sys/core/VECacheLinux.h"

#include "sys/core/VECacheLinuxWrite.h"
#include "sys/core/VMBufMmapRead.h"

#include <unistd.h>

KRAVMAccessBufs* VECacheLinux::getCacheAccessBufs()
{
    VMBufMmapRead file(VECacheLinuxWrite::cachePath());
    return newPrivateAccessBufs(&file);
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
