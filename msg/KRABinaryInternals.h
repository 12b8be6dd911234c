// The packet buffer of one binary message, shared by the message's copies
// until one of them writes; a change stamp tells cursors when nodes moved.
#pragma once

#include "common/Compiler.h"

#include <cstdint>

class KRA_EXPORT KRABinaryInternals {
public:
    KRABinaryInternals();
    // A private copy of other's bytes with a stamp above other's, so cursors
    // that saw other re-walk on the copy. No buffer when other is empty or
    // memory ran out.
    explicit KRABinaryInternals(KRABinaryInternals* other);
    ~KRABinaryInternals();

    KRABinaryInternals(const KRABinaryInternals&) = delete;
    KRABinaryInternals& operator=(const KRABinaryInternals&) = delete;

    // Drops the packet (length 0, stamp + 1); keeps the allocation.
    void clear();
    // Room for n more bytes behind length; the (maybe moved) data, or null
    // when the buffer could not grow (then nothing changed).
    char* expand(int n)
    {
        // The common case, room left, without a call.
        if (n <= 0 || int64_t(capacity) > int64_t(length) + n)
            return data;
        return grow(n, true);
    }
    // Takes the binary packet at packet, of the size its header declares;
    // null when that size exceeds length or the buffer cannot grow.
    char* copy(const char* packet, int length);

    bool hasPacket() const { return length >= 24; }

    char* data;   // packet bytes (realloc / free), null before first growth
    int stamp;    // raised whenever nodes may have moved or disappeared
    int capacity; // bytes allocated, a multiple of 4096
    int length;   // bytes in use

private:
    char* grow(int n, bool zeroNew);
};
