/*
 * Registers new memory in a heap space: memory that continues the last block widens it, and any
 * other memory becomes a new block whose offsets follow on.
 */
#include "lib/vemodel/KRAHeapManagementType.h"

int KRAHeapManagementType::addBlock(void* memory, int size)
{
    if (memory == nullptr || size <= 0)
        return -1;
    int count = blockCount.load(std::memory_order_relaxed);
    auto* bytes = static_cast<uint8_t*>(memory);
    if (count > 0) {
        KRABufHeapBlockType& last = blocks[count - 1];
        int32_t lastEnd = last.end.load(std::memory_order_relaxed);
        // This check covers both cases, since a new block also starts at lastEnd; it keeps every
        // offset within int32.
        if (lastEnd > INT32_MAX - size)
            return -1;
        if (bytes == last.getEndPoint()) {
            last.end.store(lastEnd + size, std::memory_order_release);
            end = static_cast<uint32_t>(lastEnd + size);
            return 0;
        }
    }
    if (count == kMaxBlocks)
        return -1;
    int32_t start = count > 0 ? blocks[count - 1].end.load(std::memory_order_relaxed) : 0;
    KRABufHeapBlockType& block = blocks[count];
    block.memory = bytes;
    block.start = start;
    block.end.store(start + size, std::memory_order_relaxed);
    // The count is published last, with release, so findBlock never sees a half-filled block.
    blockCount.store(count + 1, std::memory_order_release);
    top = static_cast<uint32_t>(start);
    end = static_cast<uint32_t>(start + size);
    return 0;
}
