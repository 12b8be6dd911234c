/*
 * A filter starts with an empty valid mask, so no part counts until its bit is set.
 */
#include "lib/clients-content/KRAFileFilter.h"

KRAFileFilter::KRAFileFilter()
    : type(0), user(0), startUid(0), endUid(0), group(0), startGid(0), endGid(0), startDate(0),
      endDate(0), minSize(0), maxSize(0), validMask(0)
{}

bool KRAFileFilter::isValid(int bit) const
{
    if (bit < 0 || bit >= 32)
        return false;
    // E.g. NameBit, bit 9, tests 0x200 of the mask.
    return (validMask >> bit) & 1u;
}
