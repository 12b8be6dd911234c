// The hardware node's description as its operator reports it: architecture,
// operating system, kernel, processors and the memory and swap counters.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRAHNPartition.h"

#include <string>

class KRA_EXPORT KRASystemInfo {
public:
    KRASystemInfo() : cpuMhz(0), cpuNumber(0), cpuUnits(0), bogomips(0), cpuPower(0) {}

    std::string architecture;
    std::string osName;
    std::string osRelease;
    std::string kernel;
    int cpuMhz;
    std::string cpuName;
    int cpuNumber;
    int cpuUnits;
    std::string cpuFamily;
    std::string cpuModel;
    int bogomips;
    int cpuPower;
    KRAHNSizeStatistics memory;
    KRAHNSizeStatistics swap;
};
