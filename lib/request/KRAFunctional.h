// The common base of the management interfaces that the functionality
// registry hands out: whoever receives such an object may delete it through
// this base, whatever the area and whatever the implementation.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT KRAFunctional {
public:
    virtual ~KRAFunctional();
};
