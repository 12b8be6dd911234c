// Offset spaces whose blocks are shared mappings of one file, so that a space
// built by one process (the node's VE cache writer) is read in place by
// others: a block's offsets are the file offsets it maps.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVMBufHeap.h"

// The file behind one space, shared by all its handles. The path is not
// copied: it must outlive the space (the agent's variable paths live until
// the process ends).
struct KRA_EXPORT MmapManagementType {
    MmapManagementType(const char* file, int openFlags, int protection)
        : flags(openFlags), prot(protection), path(file)
    {}

    // Opened with the first block; -1 until then (and when that failed).
    int fd = -1;
    // Bytes of the file mapped so far: the file offset of the next block.
    int offset = 0;
    int flags;
    int prot;
    const char* path;
};

// The common base: the file opened on the first block, consecutive regions
// of it mapped MAP_SHARED as the heap asks for room. Handles made by copying
// share the record and the block list; only the last one unmaps and closes.
// Offsets are 32-bit: nothing past byte 2^31 - 1 of a file is ever mapped.
//
// A mapping follows its file: a page the file no longer reaches raises
// SIGBUS when touched. The writer never shrinks a file it has published;
// nothing else may truncate the agent's files in its variable directory.
class KRA_EXPORT VMBufMmap : public KRAVMBufHeap {
public:
    // An empty space: nothing is opened or mapped yet.
    VMBufMmap(const char* path, int flags, int prot);
    VMBufMmap(const VMBufMmap& other);
    ~VMBufMmap() override;

    // A new handle of the same class on the same space, owned by the caller.
    KRAVMBuf* copy() const override = 0;
    // The heap's block supplier: size raised to a multiple of 16, the file
    // opened when it is not, preMmap, then the region mapped at the file
    // offset where the last block ended. 0 with a block added, 1 when there
    // was nothing to map, -1 on failure (nothing added).
    int allocMemory(void* hint, unsigned int size) override;
    // Checks or prepares the file for a block of *size bytes at the current
    // offset and may change *size; 0 to go on.
    virtual int preMmap(unsigned int* size) = 0;

    // open() with mode 0600, close-on-exec from the start (O_CLOEXEC: a fork
    // in another thread between open and fcntl would pass it on); the
    // descriptor is stored even when it is -1. 0 or -1.
    int openFile();
    void freeMemory(void* address, unsigned int length);

    MmapManagementType* getMmap() const { return m_mmap; }

protected:
    // The file's size when it is a regular file; -1 otherwise. Reading a
    // FIFO or device instead of a cache file would block or lie.
    long long fileSize() const;

private:
    MmapManagementType* m_mmap;
};
