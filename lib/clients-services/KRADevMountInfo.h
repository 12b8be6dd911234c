// One mount of a VE or of the node as the device interface lists, mounts
// and unmounts it, and the drive that the drive operations create, delete
// or resize.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <string>

class KRA_EXPORT KRADevMountInfo {
public:
    KRADevMountInfo(const std::string& device_, const std::string& point_,
                    const std::string& filesystem_, bool permanent_, bool active_, uint64_t size_)
        : device(device_), point(point_), filesystem(filesystem_), permanent(permanent_),
          active(active_), size(size_)
    {}

    std::string device;
    // Relative to the VE's root.
    std::string point;
    // "auto" when an answer does not name one.
    std::string filesystem;
    // Recorded in the VE's mount scripts or the node's fstab.
    bool permanent;
    // Mounted now.
    bool active;
    uint64_t size;
};
