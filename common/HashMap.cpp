/*
 * Rounds a wanted bucket count up to an entry of a fixed ascending list of primes, each about
 * twice the one before.
 */
#include "common/HashMap.h"

#include <algorithm>

namespace {

const uint32_t kPrimes[] = {
    53u,        97u,        193u,       389u,       769u,        1543u,       3079u,
    6151u,      12289u,     24593u,     49157u,     98317u,      196613u,     393241u,
    786433u,    1572869u,   3145739u,   6291469u,   12582917u,   25165843u,   50331653u,
    100663319u, 201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u,
};

} // namespace

uint32_t kraNextHashPrime(uint32_t atLeast)
{
    const uint32_t* end = kPrimes + sizeof(kPrimes) / sizeof(kPrimes[0]);
    const uint32_t* found = std::lower_bound(kPrimes, end, atLeast);
    // The first entry not below atLeast, so 100 gives 193; beyond the list the largest entry comes
    // back, and HashMap then stops growing.
    return found == end ? end[-1] : *found;
}
