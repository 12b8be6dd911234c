// The node's file-system types, devices and partitions as the device
// interface reports them. Answers append to the lists, never clear them.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRA_EXPORT KRADeviceInfo {
public:
    std::vector<std::string> filesystems;
    std::vector<std::string> devices;
    std::vector<std::string> partitions;
};
