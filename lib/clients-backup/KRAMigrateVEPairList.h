// The VEs of a migration as pairs of source and destination VE ids, in the
// order they migrate.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class IDRangeArray;

class KRA_EXPORT KRAMigrateVEPair {
public:
    KRAMigrateVEPair() {}
    KRAMigrateVEPair(int source, int destination) : srcVeid(source), dstVeid(destination) {}

    int srcVeid = 0;
    int dstVeid = 0;
};

class KRA_EXPORT KRAMigrateVEPairList : public std::vector<KRAMigrateVEPair> {
public:
    // Every source and every destination id.
    IDRangeArray toIDRangeArray() const;
    // Replaces the pairs by one pair {id, id} per id of set, ascending.
    void fromIDRangeArray(const IDRangeArray& set);
    // The pairs in order separated by ",": the source id, and ":" with the
    // destination id when it differs ("101,102:205"); "" when empty.
    operator std::string() const;
};
