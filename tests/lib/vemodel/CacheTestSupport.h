// Test stand-ins for the VE cache: a writer keeping its cache in memory, a
// reader attached to such a writer, and a space over a fixed byte image.
#pragma once

#include "lib/vemodel/KRAVECache.h"
#include "lib/vemodel/KRAVECacheWrite.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace kracachetest {

// A space whose first and only block is exactly the given bytes, as a
// truncated cache file mapped by a reader would be; ASan sees any read past
// them.
class ImageSpace : public KRAVMBufHeap {
public:
    explicit ImageSpace(const std::vector<uint8_t>& image)
        : m_memory(new uint8_t[image.size()], std::default_delete<uint8_t[]>())
    {
        if (image.empty())
            return;
        std::memcpy(m_memory.get(), image.data(), image.size());
        getHeap()->addBlock(m_memory.get(), static_cast<int>(image.size()));
    }
    KRAVMBuf* copy() const override { return new ImageSpace(*this); }
    int allocMemory(void*, unsigned int) override { return -1; }

private:
    std::shared_ptr<uint8_t> m_memory;
};

// A writer with in-memory spaces whose publication can be made to fail.
class MemoryWriter : public KRAVECacheWrite {
public:
    KRAVMBuf* createCacheVMBuf() override { return failCreate ? nullptr : new KRAVMBufInMemory; }
    int postInitCacheVMBuf(KRAVMBuf* space) override
    {
        ++published;
        if (publishResult == 0)
            lastPublished = space;
        return publishResult;
    }

    // Stores a list of ids (state 5, a configuration with a host name) and
    // publishes it in the head with a new stamp.
    void storeList(const std::vector<int>& ids)
    {
        KRAVMAccessBufs* bufs = getAccessBufs();
        KRAVEList list(bufs, getHead()->veList(), nullptr);
        for (int id : ids) {
            KRAVEEntry* entry = list[id];
            entry->setState(5);
            KRAVEConfig config(nullptr, bufs, -1);
            config.setHostname("host");
            entry->setConfigOffset(config.decode(nullptr));
        }
        KRAModTime stamp = getHead()->stamp();
        stamp = 1000L;
        getHead()->setVEList(list.decode(nullptr), stamp);
    }
    // Releases size bytes of the write space.
    void release(unsigned int size)
    {
        KRAVMBuf* space = getAccessBufs()->write();
        space->deallocate(space->allocate(size));
    }
    // The bytes [0, n) of the current cache space.
    std::vector<uint8_t> bytes(int n) const
    {
        std::vector<uint8_t> out(static_cast<size_t>(n));
        getAccessBufs()->read()->copyOut(out.data(), 0, unsigned(n));
        return out;
    }

    bool failCreate = false;
    int publishResult = 0;
    int published = 0;
    KRAVMBuf* lastPublished = nullptr;
};

// A reader of a writer's cache (the client form: a handle on the writer's
// pair); onWait runs at each wait, which answers whether to look again.
class WriterReader : public KRAVECache {
public:
    explicit WriterReader(MemoryWriter& writer) : m_writer(writer) {}
    KRAVMAccessBufs* getCacheAccessBufs() override
    {
        KRAVMAccessBufs* bufs = m_writer.getAccessBufs();
        return bufs == nullptr ? nullptr : bufs->copy();
    }
    bool waitCacheInitialize() override
    {
        ++waits;
        return onWait ? onWait() : false;
    }
    int construct() override { return 0; }

    int waits = 0;
    std::function<bool()> onWait;

private:
    MemoryWriter& m_writer;
};

// A reader of a fixed image.
class ImageReader : public KRAVECache {
public:
    explicit ImageReader(const std::vector<uint8_t>& image) : m_image(image) {}
    KRAVMAccessBufs* getCacheAccessBufs() override
    {
        ImageSpace space(m_image);
        return new KRAVMAccessBufs(&space, &space);
    }
    bool waitCacheInitialize() override { return false; }
    int construct() override { return 0; }

private:
    std::vector<uint8_t> m_image;
};

} // namespace kracachetest
