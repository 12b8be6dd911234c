// The base of every value that can be stored in a position-independent space,
// and the place where one stored item lives.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVMBuf.h"

#include <cstdint>

// encode LOADS the value from its stored bytes (an address that
// KRAVMBuf::getRecord gave, or null for no record, which loads as absent);
// decode STORES it into a space and returns the offset of its record, or -1.
class KRA_EXPORT KRATOffsetItem {
public:
    KRATOffsetItem() = default;
    KRATOffsetItem(const KRATOffsetItem&) = default;
    virtual ~KRATOffsetItem() = default;

    virtual void encode(const void* raw) = 0;
    virtual int decode(KRAVMBuf* buf) const = 0;
    // Releases the stored record at offset and whatever it refers to; every
    // value kind stores one chunk.
    virtual void deallocate(KRAVMBuf* buf, int offset)
    {
        if (buf != nullptr)
            buf->deallocate(offset);
    }
    virtual bool operator==(const KRATOffsetItem& other) const = 0;

    bool operator!=(const KRATOffsetItem& other) const { return !(*this == other); }
    // Stored items are copied through their spaces, never member by member
    // through the base.
    KRATOffsetItem& operator=(const KRATOffsetItem&) { return *this; }
};

// Where one item of an offset array lives; buf is not owned.
struct KRA_EXPORT KRAOffsetIndex {
    KRAVMBuf* buf;
    int32_t offset;
};
