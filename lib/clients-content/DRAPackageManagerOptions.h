// The option flags of a package manager call; 0 means none.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT DRAPackageManagerOptions {
public:
    DRAPackageManagerOptions(int optionFlags = 0) : flags(optionFlags) {}

    int flags;
};
