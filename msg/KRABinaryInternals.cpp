#include "msg/KRABinaryInternals.h"

#include "msg/BinaryPacket.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
const int kPage = 4096;
}

KRABinaryInternals::KRABinaryInternals() : data(nullptr), stamp(0), capacity(0), length(0) {}

KRABinaryInternals::KRABinaryInternals(KRABinaryInternals* other)
    : data(nullptr), stamp(other->stamp + 1), capacity(0), length(0)
{
    if (other->length > 0 && expand(other->length)) {
        memcpy(data, other->data, size_t(other->length));
        length = other->length;
    }
}

KRABinaryInternals::~KRABinaryInternals()
{
    free(data);
}

void KRABinaryInternals::clear()
{
    length = 0;
    ++stamp;
}

char* KRABinaryInternals::expand(int n)
{
    return grow(n, true);
}

// Grows like expand; the new bytes are zeroed only with zeroNew. A copy
// overwrites the bytes of its packet at once and leaves the rest unused:
// every node written later fills all of its bytes itself.
char* KRABinaryInternals::grow(int n, bool zeroNew)
{
    if (n <= 0 || int64_t(capacity) > int64_t(length) + n)
        return data;
    int64_t growth = n < capacity ? capacity : (int64_t(n) + kPage - 1) / kPage * kPage;
    int64_t newCapacity = capacity + growth;
    if (newCapacity > INT_MAX)
        return nullptr;
    char* grown = static_cast<char*>(realloc(data, size_t(newCapacity)));
    if (!grown)
        return nullptr;
    if (zeroNew)
        memset(grown + capacity, 0, size_t(newCapacity - capacity));
    data = grown;
    capacity = int(newCapacity);
    ++stamp;
    return data;
}

char* KRABinaryInternals::copy(const char* packet, int given)
{
    if (!BinaryPacket::hasMagic(packet, given))
        return nullptr;
    int64_t size = BinaryPacket::declaredSize(packet, given);
    if (size < BinaryPacket::MinimumSize || size > given)
        return nullptr;
    if (!grow(int(size), false))
        return nullptr;
    memcpy(data, packet, size_t(size));
    length = int(size);
    return data;
}
