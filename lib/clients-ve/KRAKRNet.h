// The hardware node's traffic settings: whether shaping and accounting are
// on, the shaped interfaces with their classes, the address ranges that are
// accounted, and the traffic classes with their counters (read only: they
// are reported, never sent).
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRANetTransfer.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAKRNetIFaceClass {
public:
    KRAKRNetIFaceClass() : id(0), rate(0), totalrate(0) {}

    int id;
    int rate;
    int totalrate;
};

class KRA_EXPORT KRAKRNetInterface {
public:
    KRAKRNetInterface() : bandwidth(0) {}

    int bandwidth;
    std::string name;
    std::vector<KRAKRNetIFaceClass> classes;
};

class KRA_EXPORT KRAKRIPRange {
public:
    KRAKRIPRange() : id(0), subnetMask(0) {}

    int id;
    int subnetMask;
    std::string startIP;
    std::string comment;
};

class KRA_EXPORT KRAKRNet {
public:
    KRAKRNet() : shaping(false), accounting(false) {}

    bool shaping;
    bool accounting;
    std::vector<KRAKRNetInterface> interfaces;
    std::vector<KRAKRIPRange> ranges;
    std::vector<KRANetClass<std::string>> classes;
};
