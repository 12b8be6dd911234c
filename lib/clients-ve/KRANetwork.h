// The hardware node's network settings: name servers, host name, default
// gateway and its interfaces with their traffic counters, addresses and
// kernel interface flags.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRANetTransfer.h"

#include <cstdint>
#include <string>
#include <vector>

class KRA_EXPORT KRAInterface {
public:
    // The bits of flags, laid out as the kernel's interface flags.
    enum Flags : uint32_t {
        kUp = 0x1,
        kLoopback = 0x8,
        kNoArp = 0x80,
    };

    KRAInterface() : flags(0) {}

    bool isArpable() const { return (flags & kNoArp) == 0; }
    bool isLoopback() const { return (flags & kLoopback) != 0; }

    std::string name;
    KRANetTransfer transfer;
    std::vector<std::string> ips;
    uint32_t flags;
    std::string macAddress;
    std::string id;
};

class KRA_EXPORT KRANetwork {
public:
    std::vector<std::string> nameservers;
    std::string hostname;
    std::string defaultGateway;
    std::vector<KRAInterface> interfaces;
};
