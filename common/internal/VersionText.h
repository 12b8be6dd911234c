// Protocol versions written as text ("a.b.c") read back as the one number the
// code compares, the same way by every message form.
// For the project's own libraries only: never installed.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

// Digits extend the current number, any other character closes it: the
// total so far moves up two decimal places and the number is added, so
// "a.b.c" is a * 10000 + b * 100 + c. Text without digits is 0. Saturates at
// INT_MAX on absurdly long digit runs instead of overflowing, so a huge
// version never turns negative.
inline int foldVersionText(const char* text, size_t length)
{
    const int64_t limit = INT_MAX;
    int64_t total = 0;
    int64_t current = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            current = std::min(limit, current * 10 + (c - '0'));
        } else {
            total = std::min(limit, total * 100 + current);
            current = 0;
        }
    }
    return int(std::min(limit, total * 100 + current));
}
