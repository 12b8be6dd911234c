/*
 * Read-only view of a growing file: a lookup the heap misses at a non-negative offset calls
 * mapGrowth, which has allocMemory map the file's bytes past the last block, sized by preMmap from
 * the file's current length, and then the lookup runs once more. Nothing is ever allocated here.
 */
#include "sys/platform/VMBufMmapRead.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <new>

VMBufMmapRead::VMBufMmapRead(const char* path) : VMBufMmap(path, O_RDONLY, PROT_READ)
{}

KRAVMBuf* VMBufMmapRead::copy() const
{
    return new (std::nothrow) VMBufMmapRead(*this);
}

int VMBufMmapRead::allocate(unsigned int size)
{
    return alloc(size);
}

int VMBufMmapRead::alloc(unsigned int /*size*/)
{
    return -1;
}

void* VMBufMmapRead::getPoint(int offset)
{
    return lookAgain(offset, [&] { return KRAVMBufHeap::getPoint(offset); });
}

void* VMBufMmapRead::getRange(int offset, unsigned int size)
{
    return lookAgain(offset, [&] { return KRAVMBufHeap::getRange(offset, size); });
}

void* VMBufMmapRead::getRecord(int offset)
{
    return lookAgain(offset, [&] { return KRAVMBufHeap::getRecord(offset); });
}

bool VMBufMmapRead::getSpan(int offset, KRAVMSpan* span)
{
    return lookAgain(offset, [&] { return KRAVMBufHeap::getSpan(offset, span); });
}

int VMBufMmapRead::preMmap(unsigned int* size)
{
    long long length = fileSize();
    int offset = getMmap()->offset;
    // A file exactly as long as the mapped offset gives *size 0, which allocMemory reports as
    // nothing to map.
    if (length < offset || length > INT32_MAX)
        return -1;
    *size = static_cast<unsigned int>(length - offset);
    return 0;
}

int VMBufMmapRead::mapGrowth()
{
    KRAHeapManagementType* heap = getHeap();
    int count = heap->getBlockCount();
    void* hint = count == 0 ? nullptr : heap->getBlock(count - 1).getEndPoint();
    return allocMemory(hint, 0);
}
