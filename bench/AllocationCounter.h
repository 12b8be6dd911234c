// Counts heap allocations of the whole process (every malloc, calloc and
// realloc, also those made inside the shared libraries) for benchmarks.
#pragma once

#include <cstdint>

namespace krabench {
uint64_t allocationCount();
}
