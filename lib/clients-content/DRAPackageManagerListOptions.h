// The options of a package listing: the option flags and the package types
// to list (none: every type).
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/DRAPackageManagerOptions.h"

#include <string>
#include <vector>

class KRA_EXPORT DRAPackageManagerListOptions : public DRAPackageManagerOptions {
public:
    DRAPackageManagerListOptions(int optionFlags = 0) : DRAPackageManagerOptions(optionFlags) {}

    std::vector<std::string> types;
};
