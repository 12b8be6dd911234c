/*
 * Default record load and unchecked copies for any space: a record costs two range lookups, one
 * for its size word and one for the whole chunk.
 */
#include "lib/vemodel/KRAVMBuf.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

void* KRAVMBuf::getRecord(int offset)
{
    if (offset < 4)
        return nullptr;
    auto* sizeWord = static_cast<const uint8_t*>(getRange(offset - 4, 4));
    if (sizeWord == nullptr)
        return nullptr;
    uint32_t size = kralib_vm::loadU32(sizeWord);
    // Caps size so that size + 4 can neither pass INT32_MAX nor wrap the unsigned length.
    if (size > static_cast<uint32_t>(INT32_MAX) - 4)
        return nullptr;
    auto* chunk = static_cast<uint8_t*>(getRange(offset - 4, size + 4));
    return chunk == nullptr ? nullptr : chunk + 4;
}

bool KRAVMBuf::getSpan(int /*offset*/, KRAVMSpan* /*span*/)
{
    return false;
}

void KRAVMBuf::copyIn(int offset, const void* src, unsigned int size)
{
    std::memcpy(getPoint(offset), src, size);
}

void KRAVMBuf::copyOut(void* dst, int offset, unsigned int size)
{
    std::memcpy(dst, getPoint(offset), size);
}
