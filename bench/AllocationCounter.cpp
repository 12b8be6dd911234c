// The executable's malloc family takes precedence over the C library's for
// every library of the process; each call is counted, then passed on.
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {
// Benchmarks run on one thread: a plain relaxed store keeps the count
// without a locked instruction in every allocation.
std::atomic<uint64_t> allocations{0};
inline void countOne()
{
    allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
} // namespace

uint64_t krabench::allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

extern "C" {
void* malloc(size_t size)
{
    countOne();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    countOne();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    countOne();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    __libc_free(p);
}
}
