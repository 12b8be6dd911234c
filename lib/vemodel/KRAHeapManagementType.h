// The state of one heap space, shared by every handle on it: its blocks of
// memory and where the next chunk goes.
#pragma once

#include "common/Compiler.h"

#include <atomic>
#include <cstdint>

// One block of memory holding the offsets [start, end) of a space. The end
// grows when a space extends its last block in place, so readers in other
// threads load it atomically.
class KRA_EXPORT KRABufHeapBlockType {
public:
    KRABufHeapBlockType() : memory(nullptr), start(0), end(0) {}
    KRABufHeapBlockType(const KRABufHeapBlockType& other)
        : memory(other.memory), start(other.start), end(other.end.load())
    {}

    int32_t size() const { return end.load(std::memory_order_acquire) - start; }
    uint8_t* getEndPoint() const { return memory == nullptr ? nullptr : memory + size(); }

    uint8_t* memory;
    int32_t start;
    std::atomic<int32_t> end;
};

// Blocks are kept in a fixed table so that they never move while readers in
// other threads scan them; the count is published with a release store after
// a block is complete. Doubling growth from 64 KiB reaches the 2 GiB offset
// limit in far fewer blocks than the table holds.
class KRA_EXPORT KRAHeapManagementType {
public:
    static constexpr int kMaxBlocks = 64;

    KRAHeapManagementType() : blockCount(0), top(0), end(0), freed(0) {}

    // Registers memory of size bytes obtained by a space's allocMemory: it
    // extends the last block when it starts at that block's end address,
    // else it becomes a new block after it (the rest of the last block is
    // skipped). 0, or -1 when the offsets or the table would overflow.
    int addBlock(void* memory, int size);

    // The block holding offset, or null.
    const KRABufHeapBlockType* findBlock(int offset) const
    {
        // From the last block back: blocks double in size, so most records
        // lie in the last few.
        int count = blockCount.load(std::memory_order_acquire);
        for (int i = count - 1; i >= 0; --i) {
            const KRABufHeapBlockType& b = blocks[i];
            if (offset >= b.start && offset < b.end.load(std::memory_order_acquire))
                return &b;
        }
        return nullptr;
    }

    int getBlockCount() const { return blockCount.load(std::memory_order_acquire); }
    const KRABufHeapBlockType& getBlock(int i) const { return blocks[i]; }

    KRABufHeapBlockType blocks[kMaxBlocks];
    std::atomic<int> blockCount;
    uint32_t top;
    uint32_t end;
    uint32_t freed;
};
