/*
 * Writable view of an existing file's head: the constructor maps a single block at offset 0, and
 * preMmap accepts it only for a regular file at least that long. Any later block and every
 * allocation are refused.
 */
#include "sys/platform/VMBufMmapWriteConst.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <new>

VMBufMmapWriteConst::VMBufMmapWriteConst(const char* path, int size)
    : VMBufMmap(path, O_RDWR, PROT_READ | PROT_WRITE)
{
    if (size > 0)
        allocMemory(nullptr, static_cast<unsigned int>(size));
}

KRAVMBuf* VMBufMmapWriteConst::copy() const
{
    return new (std::nothrow) VMBufMmapWriteConst(*this);
}

int VMBufMmapWriteConst::allocate(unsigned int /*size*/)
{
    return -1;
}

int VMBufMmapWriteConst::preMmap(unsigned int* size)
{
    if (getMmap()->offset != 0)
        return -1;
    long long length = fileSize();
    return length < 0 || length < static_cast<long long>(*size) ? -1 : 0;
}
