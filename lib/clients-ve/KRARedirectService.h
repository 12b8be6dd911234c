// One redirect service of the hardware node: connections to a port are
// handed to a VE; the default service takes what no other one claims.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRARedirectService {
public:
    KRARedirectService() : port(0), dstVeid(0), isDefault(false) {}

    std::string id;
    int port;
    int dstVeid;
    bool isDefault;
};
