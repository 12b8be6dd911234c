// The space that the position-independent record targets read: the fuzz
// bytes as the one block of an in-memory space, the words of the input that
// name offsets in it, and the names that make stored indexes load as values.
#pragma once

#include "lib/vemodel/KRACapability.h"
#include "lib/vemodel/KRAQOSDefinitionMap.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

// The input as the space records are read from; writes of copy on write go
// to a space of their own, as a cache reader's do.
struct InputSpace {
    // False for an input of under 4 bytes or over 1 MiB, or one the space
    // refuses: nothing to read then.
    bool load(const uint8_t* data, size_t size)
    {
        return size >= 4 && size <= (1u << 20) && loadSpace(space, data, size);
    }

    KRAVMBufInMemory space;
    KRAVMBufInMemory writes;
    KRAVMAccessBufs bufs{&space, &writes};
};

// The 32-bit word at byte at of the input, or fallback when the input ends
// before it.
inline int32_t inputWord(const uint8_t* data, size_t size, size_t at, int32_t fallback)
{
    int32_t word = fallback;
    if (size >= at + 4)
        memcpy(&word, data + at, 4);
    return word;
}

// Registers the capability names and two QoS definitions (NUMPROC with one
// value, CPUUNITS with two) in the vocabulary version once, so that stored
// indexes 0, 1, ... load as valid values and equality and replacement run.
inline void registerNames(const char* version, std::initializer_list<const char*> capabilities)
{
    static bool done = [&] {
        for (const char* name : capabilities)
            KRACapability::getCapabilityDefinition(name);
        KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap(version);
        map->insertDef("NUMPROC", 1, false);
        map->insertDef("CPUUNITS", 2, false);
        return true;
    }();
    (void)done;
}

} // namespace kfuzz
