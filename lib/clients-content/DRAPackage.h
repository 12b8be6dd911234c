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
    DRAPackage(const DRAPackage& other) = default;
    // Copies the type too: the record then describes other's package.
    DRAPackage& operator=(const DRAPackage& other) = default;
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
    DRAPackageKRTemplate(const DRAPackageKRTemplate& other) = default;
    DRAPackageKRTemplate& operator=(const DRAPackageKRTemplate& other) = default;
    ~DRAPackageKRTemplate() override;

    std::string distributive;
    // Copied with the record; never sent nor read.
    std::string configPath;
    bool os;
    bool cached;
};
