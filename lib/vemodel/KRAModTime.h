// A modification stamp that changes on every assignment, also twice within
// one second, so readers comparing stamps see every change.
#pragma once

#include "common/Compiler.h"

#include <cstdint>

class KRA_EXPORT KRAModTime {
public:
    KRAModTime() : time(0), counter(0) {}
    KRAModTime(const KRAModTime&) = default;
    KRAModTime& operator=(const KRAModTime&) = default;

    // A new time resets the counter; the same time counts up.
    KRAModTime& operator=(long seconds)
    {
        auto t = static_cast<int32_t>(seconds);
        if (t != time) {
            time = t;
            counter = 0;
        } else {
            counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1);
        }
        return *this;
    }
    bool operator==(const KRAModTime& other) const
    {
        return time == other.time && counter == other.counter;
    }
    bool operator!=(const KRAModTime& other) const { return !(*this == other); }

    int32_t time;
    int32_t counter;
};
