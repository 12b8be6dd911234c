// Fast read-only index from element names to dictionary numbers for the
// cursor's name lookups: open addressing over a copy of TextIDMap.
#pragma once

#include <cstddef>

class ElementNameIndex {
public:
    // The element number of the name (length bytes, not NUL-terminated),
    // or -1 when the dictionary has no such element.
    static int idOf(const char* name, size_t length);
};
