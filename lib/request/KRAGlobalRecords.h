// The records the cluster client fills from the replies of the operators
// "global" and "resourcer": client nodes, their conflicts, and the VEs and
// addresses allocated to each node. Plain values, copied member by member.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAClientNode {
public:
    std::string nodeId;
    std::string name;
    std::string address;
    int state = 0;
};

class KRA_EXPORT KRAClientNodeConflict {
public:
    // Conflict kinds, with NoDestination added when no destination node is
    // named.
    enum Kind { VEConflict = 1, IPConflict = 2, NoDestination = 0x100 };

    KRAClientNodeConflict() { clear(); }
    void clear();

    std::string nodeId;
    std::string dstNodeId;
    int veid;
    int dstVeid;
    unsigned int address; // IPv4, host byte order
    int kind;
};

class KRA_EXPORT KRAAllocateVEInfo {
public:
    int veid = 0;
    IDRangeArray ips; // host byte order
};

class KRA_EXPORT KRANodeAllocateInfo {
public:
    std::string nodeId;
    std::vector<KRAAllocateVEInfo> ves;
};
