/*
 * Loads and stores a pair of texts as one record: the first text, then the second, each ending in
 * its NUL.
 */
#include "lib/vemodel/KRAStringPair.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

using namespace kralib_vm;

void KRAStringPair::encode(const void* raw)
{
    int64_t length = 0;
    first = textAt(raw, 0, &length);
    second = first == nullptr ? nullptr : textAt(raw, static_cast<uint32_t>(length + 1));
    if (second == nullptr)
        first = nullptr;
}

int KRAStringPair::decode(KRAVMBuf* buf) const
{
    // Absent texts are stored as empty ones, so a pair with neither text stores a 2-byte record of
    // two NULs.
    const char* a = first == nullptr ? "" : first;
    const char* b = second == nullptr ? "" : second;
    size_t lengthA = std::strlen(a) + 1;
    size_t lengthB = std::strlen(b) + 1;
    return storeRecord(buf, lengthA + lengthB, [&](uint8_t* p) {
        std::memcpy(p, a, lengthA);
        std::memcpy(p + lengthA, b, lengthB);
    });
}
