// A read-only shared mapping of one whole file, for scanning large files
// (logs) through a pointer.
#pragma once

#include "common/Compiler.h"

#include <string>

// The mapping follows the file: when the file shrinks while it is mapped,
// touching a page past its new end raises SIGBUS and kills the process.
// Map only files that are not truncated while in use; read files that
// others may shorten (logs rotated in place, /proc files) with read().
class KRA_EXPORT MmapFile {
public:
    // Keeps path and the open flags (usually O_RDONLY); maps nothing yet.
    MmapFile(const char* path, int flags);
    ~MmapFile();
    MmapFile(const MmapFile&) = delete;
    MmapFile& operator=(const MmapFile&) = delete;

    // Maps the whole file (PROT_READ, MAP_SHARED) and returns its start; NULL
    // for a file that cannot be opened or examined, an empty file and a file
    // of 2 GiB or more. A previous mapping is released first.
    void* mapWhole();
    // Size of the current mapping; 0 when nothing is mapped.
    int getMapSize() const { return m_size; }
    void unmap();

private:
    std::string m_path;
    int m_flags;
    int m_size;
    void* m_map;
};
