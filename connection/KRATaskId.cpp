#include "connection/KRATaskId.h"

#include "msg/KRAMessage.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

namespace {

std::atomic<unsigned int> g_counter{0};

// The process's random seed, 0 until first needed. Read once from the kernel
// instead of once per identifier; a forked child clears it (see below) and so
// draws a seed of its own before its first identifier.
std::atomic<uint64_t> g_seed{0};

void forgetSeedInChild()
{
    g_seed.store(0, std::memory_order_relaxed);
}

uint64_t readSeed()
{
    // Registered by the first process that needs a seed; children inherit the
    // registration together with the seed it must clear.
    static const bool registered = pthread_atfork(nullptr, nullptr, forgetSeedInChild) == 0;
    (void)registered;
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != (ssize_t)sizeof seed) {
        // No entropy yet (early boot): the clock's nanoseconds and the pid still
        // keep processes apart.
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        seed = (uint64_t(now.tv_sec) << 32) ^ uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 40);
    }
    return seed | 1; // never 0, which means "not read yet"
}

uint64_t processSeed()
{
    uint64_t seed = g_seed.load(std::memory_order_relaxed);
    if (seed != 0)
        return seed;
    // Threads racing here agree on the first seed stored.
    uint64_t fresh = readSeed();
    return g_seed.compare_exchange_strong(seed, fresh, std::memory_order_relaxed) ? fresh : seed;
}

// The random field of identifier number counter: the seed and the counter
// through a 64-bit finaliser (splitmix64), so consecutive identifiers do not
// show the seed and two seeds give unrelated sequences.
unsigned int randomField(unsigned int counter)
{
    uint64_t z = processSeed() + 0x9e3779b97f4a7c15ull * (uint64_t(counter) + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return (unsigned int)(z ^ (z >> 31));
}

// Appends value in lowercase hex without leading zeros ("0" for zero).
char* appendHex(char* at, uint64_t value)
{
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    while (n > 0)
        *at++ = digits[--n];
    return at;
}

} // namespace

void KRATaskId::generateID(std::string& out)
{
    // "%xc%lxt%x" of counter, seconds and random field, written by hand: this
    // runs once per request.
    unsigned int counter = g_counter.fetch_add(1, std::memory_order_relaxed);
    char text[48];
    char* end = appendHex(text, counter);
    *end++ = 'c';
    end = appendHex(end, (unsigned long)time(nullptr));
    *end++ = 't';
    end = appendHex(end, randomField(counter));
    out.assign(text, size_t(end - text));
}

void KRATaskId::generateID()
{
    generateID(m_text);
}

int KRATaskId::setToMessage(KRAMessage* message)
{
    if (!message)
        return -1;
    if (m_text.empty())
        generateID();
    return message->setID(m_text);
}

int KRATaskId::getFromMessage(KRAMessage* message)
{
    if (!message)
        return -1;
    return message->getID(&m_text);
}
