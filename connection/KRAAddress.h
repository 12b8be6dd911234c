// The address a descriptor pipe connects to; each pipe class expects its own
// kind (a socket path, a local command, an ssh destination).
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT KRAAddress {
public:
    KRAAddress() {}
    KRAAddress(const KRAAddress&) {}
    virtual ~KRAAddress() {}
    KRAAddress& operator=(const KRAAddress&) { return *this; }
};
