// Counts heap allocations of the whole process (every malloc, calloc and
// realloc, also those made inside the shared libraries) for benchmarks, and
// keeps the peak of the bytes held, for a benchmark's peak memory.
#pragma once

#include <cstdint>

namespace krabench {
uint64_t allocationCount();
// Bytes held now, as the allocator reports their blocks.
int64_t bytesHeld();
// The most bytes held since the last resetPeak().
int64_t peakBytes();
void resetPeak();
} // namespace krabench
