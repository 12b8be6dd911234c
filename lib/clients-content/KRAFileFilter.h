// The filters of a file listing: which files of the listed paths the file
// manager returns, by type, owner, group, date, size, name and content.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRANameID.h"

#include <cstdint>
#include <string>
#include <vector>

class KRA_EXPORT KRAFileFilter {
public:
    // Bit numbers (not values) of the valid mask. The user and group parts
    // count only with their bit; the range bit then chooses the id range
    // over the reference.
    enum ValidMask {
        TypeBit = 0,
        UserBit = 1,
        UidRangeBit = 2,
        GroupBit = 3,
        GidRangeBit = 4,
        StartDateBit = 5,
        EndDateBit = 6,
        MaxSizeBit = 7,
        MinSizeBit = 8,
        NameBit = 9,
        BlockBit = 10,
    };

    KRAFileFilter();

    // True when bit number bit of the valid mask is set; false for a
    // number outside the mask.
    bool isValid(int bit) const;

    int type;
    KRANameID user;
    int startUid;
    int endUid;
    KRANameID group;
    int startGid;
    int endGid;
    int32_t startDate;
    int32_t endDate;
    long long minSize;
    long long maxSize;
    std::string name;
    std::string block; // content the files must hold
    uint32_t validMask;
};

// The filters of one listing, written in order. It does not own them.
class KRA_EXPORT KRAFileFilters : public std::vector<KRAFileFilter*> {};
