#include "lib/vemodel/KRAVMBufInMemory.h"

#include <cstdlib>
#include <new>

KRAVMBufInMemory::~KRAVMBufInMemory()
{
    const KRAHeapManagementType* heap = madeHeap();
    if (!isLast() || heap == nullptr)
        return;
    for (int i = 0; i < heap->getBlockCount(); ++i)
        std::free(heap->getBlock(i).memory);
}

KRAVMBuf* KRAVMBufInMemory::copy() const
{
    return new (std::nothrow) KRAVMBufInMemory(*this);
}

int KRAVMBufInMemory::allocMemory(void* /*hint*/, unsigned int size)
{
    if (size > static_cast<unsigned int>(INT32_MAX))
        return -1;
    // Zeroed memory: chunks are never reused, so every byte a record leaves
    // unwritten and every padding byte stays zero and a written space is the
    // same bytes every time.
    void* memory = std::calloc(1, size);
    if (memory == nullptr)
        return -1;
    if (getHeap()->addBlock(memory, static_cast<int>(size)) != 0) {
        std::free(memory);
        return -1;
    }
    return 0;
}
