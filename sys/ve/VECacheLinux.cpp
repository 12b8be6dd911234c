/*
 * Answers VE cache reads from the file VECacheLinuxWrite publishes: each call maps it afresh, a
 * wait sleeps one second, and construct removes it.
 */
#include "sys/ve/VECacheLinux.h"

#include "sys/platform/VMBufMmapRead.h"
#include "sys/ve/VECacheLinuxWrite.h"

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
