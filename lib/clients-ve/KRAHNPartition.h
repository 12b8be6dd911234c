// What the hardware node reports about its storage and memory: a counter
// triple (total, used, free) of blocks, inodes, memory or swap, and one
// mounted disk partition with its options and counters.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>
#include <vector>

class KRA_EXPORT KRAHNSizeStatistics {
public:
    KRAHNSizeStatistics() : total(0), used(0), free(0) {}

    int64_t total;
    int64_t used;
    int64_t free;
};

class KRA_EXPORT KRAHNPartition {
public:
    KRAHNPartition() : blockSize(0) {}

    std::string name;
    std::string mountPoint;
    std::string fsType;
    int blockSize;
    std::vector<std::string> options;
    KRAHNSizeStatistics blocks;
    KRAHNSizeStatistics inodes;
};
