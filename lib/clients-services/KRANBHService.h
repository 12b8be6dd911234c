// One service of the node's network service list: its identifier, where it
// is reached and whether it is switched off.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRANBHService {
public:
    std::string id;
    std::string external_ip;
    std::string protocol;
    int port = 0;
    bool disabled = false;
};
