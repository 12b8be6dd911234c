// The bump allocator under every concrete space: chunks that begin with their
// requested size, laid one after the other over a list of memory blocks.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAHeapManagementType.h"
#include "lib/vemodel/KRAVMBuf.h"

#include <atomic>
#include <cstdint>

// Chunk layout (a storage format: the VE cache file is one such heap): a u32
// little-endian size word holding the requested size, then the payload that
// the returned offset names; the chunk takes n + 4
// bytes rounded up to a multiple of 8 (a concrete space hands out zeroed
// memory, so padding stays zero). Space is never reused: releasing only
// counts the released bytes, and the owner rewrites the live structure into a
// fresh space when it decides the count is too high.
//
// One writer at a time; readers in other threads may call getPoint,
// getRange and getRecord while the writer grows the space, since blocks never
// move or go away while a handle lives.
//
// The heap state (the block table) is made on first need: a space that is
// only read, as the private write space of most records handed out is, costs
// no memory for it. A handle is alone in its family until it is copied, and
// copying makes the state first, so every handle of a family shares one.
class KRA_EXPORT KRAVMBufHeap : public KRAVMBuf {
public:
    KRAVMBufHeap() = default;
    KRAVMBufHeap(const KRAVMBufHeap& other);
    // The last handle deletes the heap state, if made; the concrete space
    // has freed the blocks' memory first.
    ~KRAVMBufHeap() override;

    int allocate(unsigned int size) override;
    void deallocate(int offset) override;
    void* getPoint(int offset) override;
    void* getRange(int offset, unsigned int size) override;
    // The size word and the payload checked against one block.
    void* getRecord(int offset) override;
    // The block that getRecord checks a chunk at offset + 4 against.
    bool getSpan(int offset, KRAVMSpan* span) override;
    // Obtains size bytes, registers them with the state's addBlock and
    // returns 0; or returns non-zero having registered nothing. hint is the
    // address just past the last block (null without one), where a file
    // mapping places new memory so that the block extends.
    virtual int allocMemory(void* hint, unsigned int size) = 0;

    // Adds memory for a chunk of s bytes; the result of allocMemory.
    int increase(unsigned int size);
    // Address of the chunk's size word.
    void* chunk(int offset) { return getPoint(offset - 4); }
    // Total of the sizes requested by the released chunks.
    uint32_t getFreed() const;

    // The heap state, made now if it is not yet.
    KRAHeapManagementType* getHeap() const;

    // Largest request: a bigger one would round to a chunk past the offsets.
    static constexpr uint32_t kMaxRequest = INT32_MAX - 16;

protected:
    // The heap state, or null while nothing has needed it: no blocks.
    KRAHeapManagementType* madeHeap() const { return m_heap.load(std::memory_order_acquire); }

private:
    // Made once by whichever of a writer and a copy comes first; the other
    // takes the one that won.
    mutable std::atomic<KRAHeapManagementType*> m_heap{nullptr};
};
