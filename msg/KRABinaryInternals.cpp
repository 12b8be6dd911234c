#include "msg/KRABinaryInternals.h"

#include "msg/internal/BinaryPacket.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const int kPage = 4096;

// One packet buffer per thread, kept when a message ends so that the next
// message of the thread (a packet received, checked and dropped) does not go
// through the allocator; buffers above kLargestSpare are always freed. A
// message's capacity may be below the size of the spare it took, so the
// buffer last lent keeps its size until it is reallocated or comes back.
// The state is plain thread-local data (no destructor of its own), emptied
// at thread exit by SpareRelease, after which nothing is kept any more.
const int kLargestSpare = 64 * 1024;

struct SpareBuffer {
    char* data;
    int size;
    const char* lent;
    int lentSize;
    bool closed;
};
thread_local SpareBuffer spare;

struct SpareRelease {
    ~SpareRelease()
    {
        free(spare.data);
        spare = SpareBuffer();
        spare.closed = true;
    }
};
thread_local SpareRelease spareRelease;

// Takes the spare buffer when it holds at least size bytes.
char* takeSpare(int64_t size)
{
    SpareBuffer& own = spare;
    if (!own.data || own.size < size)
        return nullptr;
    char* taken = own.data;
    own.lent = taken;
    own.lentSize = own.size;
    own.data = nullptr;
    own.size = 0;
    return taken;
}

// A buffer about to be reallocated no longer has the size it was lent with.
void forgetLent(const char* data)
{
    SpareBuffer& own = spare;
    if (data && data == own.lent)
        own.lent = nullptr;
}

// Keeps the larger of data and the spare buffer, frees the other.
void releaseBuffer(char* data, int capacity)
{
    SpareBuffer& own = spare;
    int size = capacity;
    if (data && data == own.lent) {
        size = own.lentSize;
        own.lent = nullptr;
    }
    if (!data || own.closed || size > kLargestSpare || size <= own.size) {
        free(data);
        return;
    }
    (void)&spareRelease; // registers the release at thread exit
    free(own.data);
    own.data = data;
    own.size = size;
}

} // namespace

KRABinaryInternals::KRABinaryInternals() : data(nullptr), stamp(0), capacity(0), length(0)
{}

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
    releaseBuffer(data, capacity);
}

void KRABinaryInternals::clear()
{
    length = 0;
    ++stamp;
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
    char* grown = data ? nullptr : takeSpare(newCapacity);
    if (!grown) {
        forgetLent(data);
        grown = static_cast<char*>(realloc(data, size_t(newCapacity)));
    }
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
