// An rpm package of the package manager: a package of type "rpm" with its
// distribution, version and file path.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/DRAPackage.h"

#include <string>

class KRA_EXPORT DRAPackageRpm : public DRAPackage {
public:
    // Type "rpm", every text empty.
    DRAPackageRpm();
    DRAPackageRpm(const DRAPackageRpm& other) = default;
    DRAPackageRpm& operator=(const DRAPackageRpm& other) = default;
    ~DRAPackageRpm() override;

    std::string distributive;
    std::string version;
    std::string path;
};
