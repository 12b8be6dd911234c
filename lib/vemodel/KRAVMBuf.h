// A byte space addressed by signed 32-bit offsets: the storage under every
// record of the VE data model, so that a whole structure stays valid when it is
// copied, written to a file or mapped by another process at another address.
#pragma once

#include "common/Compiler.h"
#include "common/SharedRef.h"

#include <cstdint>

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

    // Unchecked copies for offsets the caller allocated itself.
    void copyIn(int offset, const void* src, unsigned int size);
    void copyOut(void* dst, int offset, unsigned int size);
};
