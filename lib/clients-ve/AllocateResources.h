// What a caller asks the resource allocator for in one allocate call, and
// where the granted addresses come back: one entry per wanted IPv4 address.
#pragma once

#include "common/Compiler.h"

#include <cstdint>
#include <vector>

class KRA_EXPORT AllocateIPResource {
public:
    // Any free address of the pool; ip is set when the answer grants one.
    AllocateIPResource() : fixed(false), ip(0) {}

    // True when exactly ip is wanted.
    bool fixed;
    // Host byte order, so consecutive addresses are consecutive numbers.
    uint32_t ip;
};

class KRA_EXPORT AllocateResources {
public:
    std::vector<AllocateIPResource> ips;
};
