// The executable's malloc family takes precedence over the C library's for
// every library of the process; each call is counted, then passed on.
#include "AllocationCounter.h"

#include <malloc.h>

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
// Signed: a block from an allocation call not counted here (aligned
// allocations) may be freed through free().
std::atomic<int64_t> held{0};
std::atomic<int64_t> peak{0};

template <class T>
inline void add(std::atomic<T>& counter, T amount)
{
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// A block came into use: counted, and its size added to what is held.
inline void* taken(void* p)
{
    add(allocations, uint64_t(1));
    if (p == nullptr)
        return p;
    add(held, int64_t(malloc_usable_size(p)));
    int64_t now = held.load(std::memory_order_relaxed);
    if (now > peak.load(std::memory_order_relaxed))
        peak.store(now, std::memory_order_relaxed);
    return p;
}

inline void released(void* p)
{
    if (p != nullptr)
        add(held, -int64_t(malloc_usable_size(p)));
}
} // namespace

uint64_t krabench::allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

int64_t krabench::bytesHeld()
{
    return held.load(std::memory_order_relaxed);
}

int64_t krabench::peakBytes()
{
    return peak.load(std::memory_order_relaxed);
}

void krabench::resetPeak()
{
    peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

extern "C" {
void* malloc(size_t size)
{
    return taken(__libc_malloc(size));
}
void* calloc(size_t count, size_t size)
{
    return taken(__libc_calloc(count, size));
}
void* realloc(void* p, size_t size)
{
    size_t before = p != nullptr ? malloc_usable_size(p) : 0;
    void* moved = __libc_realloc(p, size);
    if (moved != nullptr || size == 0)
        add(held, -int64_t(before));
    return taken(moved);
}
void free(void* p)
{
    released(p);
    __libc_free(p);
}
}
