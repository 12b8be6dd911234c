/*
 * Maps a whole file read-only: mapWhole opens, sizes and maps it, keeping the start and size that
 * unmap and the destructor release; each mapWhole first drops the previous mapping.
 */
#include "common/MmapFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

MmapFile::MmapFile(const char* path, int flags)
    : m_path(path), m_flags(flags), m_size(0), m_map(nullptr)
{}

MmapFile::~MmapFile()
{
    unmap();
}

void* MmapFile::mapWhole()
{
    unmap();
    int fd = open(m_path.c_str(), m_flags | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    // Sizes above INT_MAX are refused because the size is kept as an int.
    if (fstat(fd, &info) != 0 || info.st_size > off_t(INT_MAX)) {
        close(fd);
        return nullptr;
    }
    void* start = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (start == MAP_FAILED)
        return nullptr;
    m_map = start;
    m_size = int(info.st_size);
    return start;
}

void MmapFile::unmap()
{
    if (m_map) {
        munmap(m_map, size_t(m_size));
        m_map = nullptr;
    }
    m_size = 0;
}
