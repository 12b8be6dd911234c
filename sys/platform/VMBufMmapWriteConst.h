// A writable view of the first bytes of an existing file, which it neither
// grows nor removes: how a writer marks the head of a file it did not make.
#pragma once

#include "common/Compiler.h"
#include "sys/platform/VMBufMmap.h"

// Maps the first size bytes (raised to a multiple of 16) at construction;
// a missing file or one shorter than that gives no block, so every lookup
// answers null and the caller learns it that way.
class KRA_EXPORT VMBufMmapWriteConst : public VMBufMmap {
public:
    VMBufMmapWriteConst(const char* path, int size);
    VMBufMmapWriteConst(const VMBufMmapWriteConst& other) = default;
    ~VMBufMmapWriteConst() override = default;

    KRAVMBuf* copy() const override;
    // A view of another's file: no chunk is ever placed in it.
    int allocate(unsigned int size) override;
    // Only the first block: -1 past offset 0, for a file that is not a
    // regular file or is shorter than *size; *size unchanged.
    int preMmap(unsigned int* size) override;
};
