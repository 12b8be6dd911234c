// Fast read-only index from element names to dictionary numbers for the
// cursor's name lookups: a flat open-addressing table of 8-byte slots over a
// packed copy of the element names, small enough to stay in the first-level
// cache while a message is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class ElementNameIndex {
public:
    // The element number of the name (length bytes, not NUL-terminated),
    // or -1 when the dictionary has no such element.
    static int idOf(const char* name, size_t length);

    // Whether length bytes at a and b are equal, a word at a time: names
    // are too short for a call to memcmp to pay. Inline for the cursor's
    // memo of its last name as well as for the index.
    static inline __attribute__((always_inline)) bool sameBytes(const char* a, const char* b,
                                                                size_t length)
    {
        if (length >= 8) {
            for (size_t at = 0; at + 8 < length; at += 8) {
                if (load64(a + at) != load64(b + at))
                    return false;
            }
            return load64(a + length - 8) == load64(b + length - 8);
        }
        if (length >= 4)
            return load32(a) == load32(b) && load32(a + length - 4) == load32(b + length - 4);
        for (size_t i = 0; i < length; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }

    static inline __attribute__((always_inline)) uint64_t load64(const char* at)
    {
        uint64_t word;
        memcpy(&word, at, sizeof word);
        return word;
    }

    static inline __attribute__((always_inline)) uint32_t load32(const char* at)
    {
        uint32_t word;
        memcpy(&word, at, sizeof word);
        return word;
    }
};
