// The configuration of a template: how it is built and installed, the
// packages it consists of, the package manager's settings, the template sets
// it is compatible with and the actions run around installation.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRATemplate.h"

#include <map>
#include <string>
#include <vector>

// One package of a template.
class KRA_EXPORT KRAPackage {
public:
    KRAPackage(const std::string& packageName, int isActive) : name(packageName), active(isActive)
    {}

    std::string name;
    // A flag: an inactive package stays in the configuration unused.
    int active;
    // The packages that this one removes, in order.
    std::vector<std::string> removed;
};

class KRA_EXPORT KRATemplateConfigInfo {
public:
    KRATemplateConfigInfo() : cached(0), base(0) {}

    std::string name;
    std::string description;
    // A flag: set for operating-system templates.
    int cached;
    std::string basedir;
    std::map<std::string, std::string> packageManager;
    // A flag: this is the template's base version.
    int base;
    std::string mark;
    // By package name.
    std::map<std::string, KRAPackage> packages;
    // Only the names are carried; a copy shares the list's buffers.
    KRAOffsetArray<KRATemplate> compatibleSets;
    std::string preinstall;
    std::string postinstall;
    std::vector<std::string> rpmFirst;
};
