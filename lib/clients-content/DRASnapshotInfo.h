// One snapshot of the snapshot operator: its identifier and the template
// package whose prepared cache it holds.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-content/DRAPackage.h"

#include <string>

class KRA_EXPORT DRASnapshotInfo {
public:
    // Empty identifier; a default template (an OS template, not cached).
    DRASnapshotInfo() = default;

    std::string id;
    DRAPackageKRTemplate package;
};
