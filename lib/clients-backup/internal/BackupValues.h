// Readers of optional values that the backup records and the list filter
// share: an absent or unreadable element leaves the field as it was.
#pragma once

#include "msg/KRAMessageIterator.h"

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

namespace kralib_clients {

// Reads a text child into *out when present.
inline void readText(KRAMessageIterator* it, int id, std::string* out)
{
    std::string text;
    if (it->getValue(&text, id) == 0)
        *out = std::move(text);
}

// Dates are signed 32-bit seconds: a wider value is refused as unreadable.
inline void readDate(KRAMessageIterator* it, int id, int32_t* out)
{
    long seconds = 0;
    if (it->getValueTime(&seconds, id) == 0 && seconds >= INT32_MIN && seconds <= INT32_MAX)
        *out = int32_t(seconds);
}

} // namespace kralib_clients
