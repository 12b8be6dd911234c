/*
 * Writer's side of a shared mapping: before each block is mapped, preMmap uses ftruncate to extend
 * the file to the block's end, so the file's length tracks the mapped blocks. When the last handle
 * is destroyed, it unlinks the file only if the path still names the open descriptor's device and
 * inode, so a file renamed over that path is left alone.
 */
#include "sys/platform/VMBufMmapWrite.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

VMBufMmapWrite::VMBufMmapWrite(const char* path)
    : VMBufMmap(path, O_RDWR | O_CREAT | O_TRUNC, PROT_READ | PROT_WRITE)
{}

VMBufMmapWrite::~VMBufMmapWrite()
{
    MmapManagementType* file = getMmap();
    // fd is -1 when the file was never opened or its open failed; in that case there is nothing of
    // this space to remove, and ownsPath's fstat needs a real descriptor.
    if (isLast() && file != nullptr && file->fd != -1 && ownsPath())
        ::unlink(file->path);
}

KRAVMBuf* VMBufMmapWrite::copy() const
{
    return new (std::nothrow) VMBufMmapWrite(*this);
}

int VMBufMmapWrite::preMmap(unsigned int* size)
{
    MmapManagementType* file = getMmap();
    // Summed in 64 bits so that, for example, offset 2147418112 plus 131072 is caught past
    // INT32_MAX instead of wrapping.
    int64_t end = int64_t(file->offset) + *size;
    if (end > INT32_MAX)
        return -1;
    return ::ftruncate(file->fd, static_cast<off_t>(end)) == 0 ? 0 : -1;
}

int VMBufMmapWrite::moveMap(const char* newPath)
{
    MmapManagementType* file = getMmap();
    if (file == nullptr || newPath == nullptr || std::rename(file->path, newPath) != 0)
        return -1;
    file->path = newPath;
    return 0;
}

int VMBufMmapWrite::syncMap()
{
    KRAHeapManagementType* heap = getHeap();
    for (int i = 0; i < heap->getBlockCount(); ++i) {
        const KRABufHeapBlockType& block = heap->getBlock(i);
        ::msync(block.memory, static_cast<size_t>(block.size()), MS_SYNC | MS_INVALIDATE);
    }
    return 0;
}

bool VMBufMmapWrite::ownsPath() const
{
    MmapManagementType* file = getMmap();
    struct stat open;
    struct stat named;
    return ::fstat(file->fd, &open) == 0 && ::lstat(file->path, &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
