// One template of a template listing with its versions.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRATemplate.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAPackageVersion {
public:
    KRAPackageVersion() : base(false), cached(false) {}

    // Versions are the same version when their marks are equal, whatever
    // else they carry.
    bool operator==(const KRAPackageVersion& other) const { return mark == other.mark; }
    bool operator!=(const KRAPackageVersion& other) const { return !(*this == other); }

    std::string mark;
    bool base;
    bool cached;
    // Names and versions; a copy shares the list's buffers.
    KRAOffsetArray<KRATemplate> compatibleSets;
};

class KRA_EXPORT KRAPackageInfo {
public:
    std::string name;
    std::string description;
    // "os" or "app".
    std::string type;
    std::vector<KRAPackageVersion> versions;
};
