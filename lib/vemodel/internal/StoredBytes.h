// Little-endian fixed-width reads and writes of stored records, and the size
// checks every value applies to a record found through KRAVMBuf::getRecord.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/vemodel/KRAVMBuf.h"

namespace kralib_vm {

inline uint32_t loadU32(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline int32_t loadI32(const void* p)
{
    return static_cast<int32_t>(loadU32(p));
}

inline int64_t loadI64(const void* p)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<int64_t>(uint64_t(loadU32(b)) | uint64_t(loadU32(b + 4)) << 32);
}

inline void storeU32(void* p, uint32_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void storeI32(void* p, int32_t v)
{
    storeU32(p, static_cast<uint32_t>(v));
}

inline void storeI64(void* p, int64_t v)
{
    auto* b = static_cast<uint8_t*>(p);
    storeU32(b, static_cast<uint32_t>(static_cast<uint64_t>(v)));
    storeU32(b + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

// The payload size of the chunk whose payload starts at record. Only for an
// address from KRAVMBuf::getRecord, which checked that the word and the whole
// payload lie inside one block.
inline uint32_t recordSize(const void* record)
{
    return loadU32(static_cast<const uint8_t*>(record) - 4);
}

// A checked record of at least size bytes, else null.
inline const uint8_t* fixedRecord(const void* record, uint32_t size)
{
    if (record == nullptr || recordSize(record) < size)
        return nullptr;
    return static_cast<const uint8_t*>(record);
}

// Length of the NUL-terminated text at from inside the record, or -1 when the
// record ends before a NUL.
inline int64_t textLength(const void* record, uint32_t from)
{
    uint32_t size = recordSize(record);
    if (from >= size)
        return -1;
    const auto* start = static_cast<const uint8_t*>(record) + from;
    const void* nul = std::memchr(start, 0, size - from);
    return nul == nullptr ? -1 : static_cast<const uint8_t*>(nul) - start;
}

// The text at from inside a checked record, null when it does not end there.
inline const char* textAt(const void* raw, uint32_t from, int64_t* length = nullptr)
{
    if (raw == nullptr)
        return nullptr;
    int64_t n = kralib_vm::textLength(raw, from);
    if (n < 0)
        return nullptr;
    if (length != nullptr)
        *length = n;
    return static_cast<const char*>(raw) + from;
}

inline bool sameText(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// The stored array record (lists, the VE list): a header word holding the
// item count, one offset word per item, then a terminator word of 0.
constexpr uint32_t kArrayHeaderWords = 1;
constexpr uint32_t kArrayTerminatorWords = 1;
constexpr int32_t kArrayTerminator = 0;

inline size_t arrayRecordWords(uint32_t count)
{
    return kArrayHeaderWords + size_t(count) + kArrayTerminatorWords;
}

inline size_t arrayRecordSize(uint32_t count)
{
    return 4 * arrayRecordWords(count);
}

// Allocates size bytes in buf and hands the address of the new payload to
// fill; the offset, or -1.
template <class Fill>
int storeRecord(KRAVMBuf* buf, size_t size, Fill fill)
{
    if (buf == nullptr || size > INT32_MAX)
        return -1;
    int offset = buf->allocate(static_cast<unsigned int>(size));
    if (offset == -1)
        return -1;
    fill(static_cast<uint8_t*>(buf->getPoint(offset)));
    return offset;
}

} // namespace kralib_vm
