// Package records of the package manager interface and its local twins: a
// package of some type, and the platform template that the package manager
// installs like a package.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT DRAPackage {
public:
    // A package of type (e.g. "rpm", "krtemplate") with every other text
    // empty. Copies copy every field.
    explicit DRAPackage(const std::string& type);
    virtual ~DRAPackage();

    std::string name;
    std::string type;
    std::string summary;
    std::string platform;
    std::string description;
};

class KRA_EXPORT DRAPackageKRTemplate : public DRAPackage {
public:
    // Type "krtemplate", an operating-system template that is not cached.
    DRAPackageKRTemplate();
    ~DRAPackageKRTemplate() override;

    std::string distributive;
    std::string configPath;
    bool os;
    bool cached;
};
