// One firewall rule of a VE in the form the firewall operator exchanges. An
// empty host means no address, a first port of -1 no port and a last port
// of -1 a single port.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <utility>

class KRA_EXPORT KRAFWRule {
public:
    typedef std::pair<std::string, std::string> Address; // host, mask
    typedef std::pair<int, int> Ports;                   // first, last

    std::string name;
    std::string protocol;
    std::string chain;
    std::string policy;
    bool allowed = false;
    Address srcAddr;
    Address dstAddr;
    Ports srcPorts{-1, -1};
    Ports dstPorts{-1, -1};
    std::string inputIface;
    std::string outputIface;
};
