// One network interface as the kernel reports it through socket requests
// and /proc/net/dev, and the list of configured interfaces.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"
#include "sys/node/internal/NodeReaders.h"

#include <net/if.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

class KRA_EXPORT IFace {
public:
    explicit IFace(const std::string& name);

    // Appends the names of the configured interfaces in the kernel's order:
    // 0, or -1 (no socket, no room, the request refused).
    static int get_list(std::vector<std::string>& names);
    // The kernel's fields: 0, or -1 without a socket or the interface's flags.
    // Every other request may be refused alone and leaves its field zero.
    int fetchInfo();
    // The counters from /proc/net/dev: 0 (zeros when it does not list the
    // interface, as for an address alias), or -1 (no file, no header).
    int fetchStats();

    uint16_t type = 0;
    uint16_t flags = 0;
    int metric = 0;
    int mtu = 0;
    struct ifmap map = {};
    struct sockaddr addr = {};
    struct sockaddr dstaddr = {};
    struct sockaddr broadaddr = {};
    struct sockaddr netmask = {};
    int has_ip = 0;
    char hwaddr[32] = {};
    user_net_device_stats stats;
    std::string name;
};
