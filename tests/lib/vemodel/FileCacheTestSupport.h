// Test stand-ins for the node's file-backed VE cache: a heap laid on a file,
// a writer that builds "vecache.new" and publishes it by renaming it to
// "vecache", and a reader that maps "vecache" read-only.
#pragma once

#include "CacheTestSupport.h"

#include "common/MmapFile.h"
#include "common/internal/UniqueHandle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace kracachetest {

// Blocks are shared writable mappings of consecutive ranges of one file,
// placed at the hint when the system agrees so that the last block extends.
// The file stays when the space goes; the test's root directory holds it.
class FileHeap : public KRAVMBufHeap {
public:
    explicit FileHeap(const std::string& path)
        : m_file(std::make_shared<File>(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)))
    {}
    // The last handle unmaps the blocks; the file closes with the last
    // handle on it.
    ~FileHeap() override
    {
        if (!isLast())
            return;
        KRAHeapManagementType* heap = getHeap();
        for (int i = 0; i < heap->getBlockCount(); ++i)
            ::munmap(heap->getBlock(i).memory, size_t(heap->getBlock(i).size()));
    }
    bool ok() const { return m_file->fd.get() >= 0; }
    KRAVMBuf* copy() const override { return new FileHeap(*this); }
    int allocMemory(void* hint, unsigned int size) override
    {
        off_t at = m_file->size;
        if (m_file->fd.get() < 0 || ::ftruncate(m_file->fd.get(), at + off_t(size)) != 0)
            return -1;
        void* memory = ::mmap(hint, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_file->fd.get(), at);
        if (memory == MAP_FAILED)
            return -1;
        if (getHeap()->addBlock(memory, int(size)) != 0) {
            ::munmap(memory, size);
            return -1;
        }
        m_file->size = at + off_t(size);
        return 0;
    }

private:
    struct File {
        explicit File(int descriptor) : fd(descriptor) {}
        kracommon_files::UniqueFd fd;
        off_t size = 0;
    };
    FileHeap(const FileHeap& other) = default;

    std::shared_ptr<File> m_file;
};

// The node writer's form: each new cache is "vecache.new" in dir, published
// by renaming it to "vecache".
class FileWriter : public MemoryWriter {
public:
    explicit FileWriter(const std::string& dir) : m_dir(dir) {}
    KRAVMBuf* createCacheVMBuf() override
    {
        auto* heap = new FileHeap(m_dir + "/vecache.new");
        if (!heap->ok()) {
            delete heap;
            return nullptr;
        }
        return heap;
    }
    int postInitCacheVMBuf(KRAVMBuf* space) override
    {
        int r = MemoryWriter::postInitCacheVMBuf(space);
        if (r != 0)
            return r;
        std::string from = m_dir + "/vecache.new";
        std::string to = m_dir + "/vecache";
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
    }

private:
    std::string m_dir;
};

// A space over a whole file mapped read-only; the mapping lives as long as a
// handle does.
class MappedSpace : public KRAVMBufHeap {
public:
    explicit MappedSpace(const std::string& path)
        : m_file(std::make_shared<MmapFile>(path.c_str(), O_RDONLY))
    {
        void* memory = m_file->mapWhole();
        if (memory != nullptr)
            getHeap()->addBlock(memory, m_file->getMapSize());
    }
    KRAVMBuf* copy() const override { return new MappedSpace(*this); }
    int allocMemory(void*, unsigned int) override { return -1; }

private:
    MappedSpace(const MappedSpace& other) = default;

    std::shared_ptr<MmapFile> m_file;
};

// The node reader's form: maps "vecache" in dir at each attachment and
// sleeps while it waits for a first VE list.
class FileReader : public KRAVECache {
public:
    explicit FileReader(const std::string& dir) : m_path(dir + "/vecache") {}
    KRAVMAccessBufs* getCacheAccessBufs() override
    {
        MappedSpace space(m_path);
        return new KRAVMAccessBufs(&space, &space);
    }
    bool waitCacheInitialize() override
    {
        ++waits;
        ::usleep(10000);
        return true;
    }
    int construct() override { return 0; }

    // Read by a writer thread that waits for the reader to be waiting.
    std::atomic<int> waits{0};

private:
    std::string m_path;
};

} // namespace kracachetest
