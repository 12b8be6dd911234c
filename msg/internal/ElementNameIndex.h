// Fast read-only index from element names to dictionary numbers for the
// cursor's name lookups: a flat open-addressing table of 8-byte slots over a
// packed copy of the element names, small enough to stay in the first-level
// cache while a message is built.
#pragma once

#include <cstddef>

class ElementNameIndex {
public:
    // The element number of the name (length bytes, not NUL-terminated),
    // or -1 when the dictionary has no such element.
    static int idOf(const char* name, size_t length);
};
