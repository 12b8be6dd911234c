#include "sys/platform/VMBufMmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

VMBufMmap::VMBufMmap(const char* path, int flags, int prot)
    : m_mmap(new (std::nothrow) MmapManagementType(path, flags, prot))
{}

VMBufMmap::VMBufMmap(const VMBufMmap& other) : KRAVMBufHeap(other), m_mmap(other.m_mmap)
{}

VMBufMmap::~VMBufMmap()
{
    if (!isLast())
        return;
    if (m_mmap != nullptr && m_mmap->fd != -1)
        ::close(m_mmap->fd);
    delete m_mmap;
    const KRAHeapManagementType* heap = madeHeap();
    if (heap == nullptr)
        return;
    for (int i = 0; i < heap->getBlockCount(); ++i) {
        const KRABufHeapBlockType& block = heap->getBlock(i);
        freeMemory(block.memory, static_cast<unsigned int>(block.size()));
    }
}

int VMBufMmap::openFile()
{
    // O_NOFOLLOW: the cache files are the agent's own, never links to
    // something else; O_NONBLOCK: a FIFO in their place must not hang the
    // open (fileSize refuses it afterwards).
    m_mmap->fd = ::open(m_mmap->path, m_mmap->flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    return m_mmap->fd == -1 ? -1 : 0;
}

int VMBufMmap::allocMemory(void* hint, unsigned int size)
{
    if (m_mmap == nullptr || size > static_cast<unsigned int>(INT32_MAX))
        return -1;
    size = (size + 15) & ~15u;
    if (m_mmap->fd == -1 && openFile() != 0)
        return -1;
    if (preMmap(&size) != 0)
        return -1;
    if (size == 0)
        return 1;
    // preMmap kept the region inside the 32-bit offsets; mmap itself
    // refuses a file offset that is not page-aligned.
    void* memory = ::mmap(hint, size, m_mmap->prot, MAP_SHARED, m_mmap->fd, m_mmap->offset);
    if (memory == MAP_FAILED)
        return -1;
    if (getHeap()->addBlock(memory, static_cast<int>(size)) != 0) {
        ::munmap(memory, size);
        return -1;
    }
    m_mmap->offset += static_cast<int>(size);
    return 0;
}

void VMBufMmap::freeMemory(void* address, unsigned int length)
{
    ::munmap(address, length);
}

long long VMBufMmap::fileSize() const
{
    struct stat info;
    if (::fstat(m_mmap->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<long long>(info.st_size);
}
