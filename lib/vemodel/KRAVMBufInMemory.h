// A space whose blocks come from the process heap.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVMBufHeap.h"

// Starts with no block; the first allocation creates one. The last handle
// frees the blocks.
class KRA_EXPORT KRAVMBufInMemory : public KRAVMBufHeap {
public:
    KRAVMBufInMemory() = default;
    KRAVMBufInMemory(const KRAVMBufInMemory& other) = default;
    ~KRAVMBufInMemory() override;

    KRAVMBuf* copy() const override;
    // The hint is ignored; -1 when memory runs out.
    int allocMemory(void* hint, unsigned int size) override;
};
