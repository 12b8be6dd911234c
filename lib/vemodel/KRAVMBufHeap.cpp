/*
 * Bump heap over a lazily made block table. allocate places each rounded chunk at top, and calls
 * increase and then the concrete allocMemory when the last block cannot hold it. Loads find the
 * block holding an offset and bound-check against its end. getHeap makes the table on first need,
 * from a copy or an allocation; before that, every load finds no block.
 */
#include "lib/vemodel/KRAVMBufHeap.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <algorithm>

namespace {

constexpr uint64_t kGrowthUnit = 65536;

uint64_t chunkSize(uint32_t request)
{
    // Size word plus payload, rounded up to 8: request 5 gives 5 + 11 = 16, masked to 16; request
    // 4 gives 15, masked to 8.
    return (uint64_t(request) + 11) & ~uint64_t(7);
}

// The block holding offset; none in a space whose state is not made.
const KRABufHeapBlockType* blockOf(const KRAHeapManagementType* heap, int offset)
{
    return heap == nullptr ? nullptr : heap->findBlock(offset);
}

} // namespace

KRAVMBufHeap::KRAVMBufHeap(const KRAVMBufHeap& other) : KRAVMBuf(other), m_heap(other.getHeap())
{}

KRAVMBufHeap::~KRAVMBufHeap()
{
    if (isLast())
        delete madeHeap();
}

KRAHeapManagementType* KRAVMBufHeap::getHeap() const
{
    KRAHeapManagementType* heap = madeHeap();
    if (heap != nullptr)
        return heap;
    auto* made = new KRAHeapManagementType;
    // Two threads may race to make the state; the loser deletes its own table and returns the
    // winner's, which the failed exchange wrote into heap.
    if (m_heap.compare_exchange_strong(heap, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return heap;
}

uint32_t KRAVMBufHeap::getFreed() const
{
    const KRAHeapManagementType* heap = madeHeap();
    return heap == nullptr ? 0 : heap->freed;
}

int KRAVMBufHeap::allocate(unsigned int size)
{
    if (size > kMaxRequest)
        return -1;
    KRAHeapManagementType* heap = getHeap();
    uint64_t s = chunkSize(size);
    if (heap->top + s > heap->end && increase(static_cast<unsigned int>(s)) != 0)
        return -1;
    // A new block resets top; it must still hold the chunk, within the
    // signed offsets.
    if (heap->top + s > heap->end || heap->top + s > uint64_t(INT32_MAX))
        return -1;
    auto offset = static_cast<int>(heap->top);
    // The size word holds the requested size, not the rounded chunk size; getRecord bounds the
    // payload with it.
    kralib_vm::storeU32(getPoint(offset), size);
    heap->top += static_cast<uint32_t>(s);
    return offset + 4;
}

void KRAVMBufHeap::deallocate(int offset)
{
    if (offset == -1)
        return;
    // An offset whose size word lies in no block is ignored; freed grows by the requested size, so
    // padding is not counted.
    auto* word = static_cast<const uint8_t*>(getRange(offset - 4, 4));
    // A chunk was found, so the state is made.
    if (word != nullptr)
        madeHeap()->freed += kralib_vm::loadU32(word);
}

int KRAVMBufHeap::increase(unsigned int size)
{
    // Rounds the need up to whole growth units, then takes at least double the last block: a
    // 100-byte need with no block gives 65536; after a 65536-byte block it gives 131072.
    uint64_t want = (uint64_t(size) + kGrowthUnit - 1) / kGrowthUnit * kGrowthUnit;
    KRAHeapManagementType* heap = getHeap();
    void* hint = nullptr;
    int count = heap->getBlockCount();
    if (count > 0) {
        const KRABufHeapBlockType& last = heap->getBlock(count - 1);
        if (2 * uint64_t(last.size()) > want)
            want = 2 * uint64_t(last.size());
        hint = last.getEndPoint();
    }
    // Offsets stop at INT32_MAX: fall back to what the request needs, and to
    // what is left of the offsets when even that is too much.
    uint64_t room = uint64_t(INT32_MAX) - heap->end;
    if (want > room)
        want = std::max<uint64_t>(size, room);
    if (want > room || want == 0)
        return -1;
    return allocMemory(hint, static_cast<unsigned int>(want));
}

void* KRAVMBufHeap::getPoint(int offset)
{
    const KRABufHeapBlockType* block = blockOf(madeHeap(), offset);
    return block == nullptr ? nullptr : block->memory + (offset - block->start);
}

void* KRAVMBufHeap::getRange(int offset, unsigned int size)
{
    const KRABufHeapBlockType* block = blockOf(madeHeap(), offset);
    if (block == nullptr || int64_t(offset) + size > block->end.load(std::memory_order_acquire))
        return nullptr;
    return block->memory + (offset - block->start);
}

void* KRAVMBufHeap::getRecord(int offset)
{
    if (offset < 4)
        return nullptr;
    // One block lookup for the size word at offset - 4; checking offset against end keeps that
    // word inside the block before it is read.
    const KRABufHeapBlockType* block = blockOf(madeHeap(), offset - 4);
    if (block == nullptr)
        return nullptr;
    int64_t end = block->end.load(std::memory_order_acquire);
    if (int64_t(offset) > end)
        return nullptr;
    uint8_t* word = block->memory + (offset - 4 - block->start);
    uint32_t size = kralib_vm::loadU32(word);
    if (int64_t(offset) + int64_t(size) > end)
        return nullptr;
    return word + 4;
}

bool KRAVMBufHeap::getSpan(int offset, KRAVMSpan* span)
{
    const KRABufHeapBlockType* block = blockOf(madeHeap(), offset);
    if (block == nullptr)
        return false;
    span->buf = this;
    span->memory = block->memory;
    span->start = block->start;
    span->end = block->end.load(std::memory_order_acquire);
    return true;
}
