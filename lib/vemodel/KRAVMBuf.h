// A byte space addressed by signed 32-bit offsets: the storage under every
// record of the VE data model, so that a whole structure stays valid when it is
// copied, written to a file or mapped by another process at another address.
#pragma once

#include "common/Compiler.h"
#include "common/SharedRef.h"

#include <cstdint>
#include <cstring>

class KRAVMBuf;

// One block of a space as a reader found it: the offsets [start, end) of buf
// lie in one piece of memory, offset o at memory + (o - start). A block never
// moves and only grows while a handle lives, so what a span holds stays true;
// a reader walking many records checks each against the span of the last one
// instead of asking the space for every record.
struct KRA_EXPORT KRAVMSpan {
    const KRAVMBuf* buf = nullptr;
    uint8_t* memory = nullptr;
    int32_t start = 0;
    int32_t end = 0;

    // The payload of the chunk at offset of space when its size word and its
    // whole payload lie inside this span: the address KRAVMBuf::getRecord
    // gives. Null otherwise (the chunk may still load from another block, or
    // from this one grown since).
    uint8_t* record(const KRAVMBuf* space, int offset) const
    {
        if (space != buf || int64_t(offset) - 4 < start || offset > end)
            return nullptr;
        uint8_t* word = memory + (offset - 4 - start);
        if (int64_t(offset) + int64_t(sizeWord(word)) > end)
            return nullptr;
        return word + 4;
    }

    // The payload of the chunk at offset of space, checked against this
    // span first; a chunk loaded from the space itself (its checked
    // getRecord) makes its block this span. Null when it does not load.
    inline uint8_t* load(KRAVMBuf* space, int offset);

    // The little-endian size word of a chunk, read in one load.
    static uint32_t sizeWord(const uint8_t* word)
    {
        uint32_t size;
        std::memcpy(&size, word, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        size = __builtin_bswap32(size);
#endif
        return size;
    }
};

// A handle on one space; handles made from one another share the space and
// the count. Offset -1 is the null offset everywhere: no record.
class KRA_EXPORT KRAVMBuf : public SharedRef {
public:
    KRAVMBuf() = default;
    KRAVMBuf(const KRAVMBuf& other) = default;
    ~KRAVMBuf() override = default;

    // A new handle on the same space, owned by the caller.
    KRAVMBuf* copy() const override = 0;
    // Offset of the payload of a new chunk of size bytes, or -1.
    virtual int allocate(unsigned int size) = 0;
    // Releases a chunk; -1 is ignored.
    virtual void deallocate(int offset) = 0;
    // Address of a byte of the space; null for -1 and outside the space.
    virtual void* getPoint(int offset) = 0;
    // Address of offset when the size bytes from it all lie inside one block
    // of the space; null otherwise. The bounds check under every load.
    virtual void* getRange(int offset, unsigned int size) = 0;

    // Address of the payload of the chunk at offset when its size word and
    // its whole payload lie inside one block; null otherwise. Offsets read
    // from a space are outside input (a mapped file may be truncated, corrupt
    // or caught mid-update), so every stored record is loaded through this.
    // A space may answer faster with one block lookup.
    virtual void* getRecord(int offset);
    // The block holding offset, as a span of this space; false (span
    // unchanged) when offset lies in no block or the space has no blocks to
    // show.
    virtual bool getSpan(int offset, KRAVMSpan* span);

    // Unchecked copies for offsets the caller allocated itself.
    void copyIn(int offset, const void* src, unsigned int size);
    void copyOut(void* dst, int offset, unsigned int size);
};

uint8_t* KRAVMSpan::load(KRAVMBuf* space, int offset)
{
    // No chunk lies before offset 4: the null offset costs no lookup.
    if (space == nullptr || offset < 4)
        return nullptr;
    uint8_t* raw = record(space, offset);
    if (raw != nullptr)
        return raw;
    raw = static_cast<uint8_t*>(space->getRecord(offset));
    if (raw != nullptr)
        space->getSpan(offset - 4, this);
    return raw;
}
