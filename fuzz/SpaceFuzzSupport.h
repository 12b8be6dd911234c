// The space that the position-independent record targets read: the fuzz
// bytes as the one block of an in-memory space.
#pragma once

#include "lib/vemodel/KRAVMBufInMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kfuzz {

// Copies the input into a block of space; false (nothing added) when the
// space refuses it.
inline bool loadSpace(KRAVMBufInMemory& space, const uint8_t* data, size_t size)
{
    void* block = malloc(size);
    if (!block)
        return false;
    memcpy(block, data, size);
    if (space.getHeap()->addBlock(block, static_cast<int>(size)) != 0) {
        free(block);
        return false;
    }
    return true;
}

} // namespace kfuzz
