// Turns the application templates of a VE into package records for the
// package manager: one "krtemplate" package per named template.
#pragma once

#include "common/Compiler.h"
#include "lib/request/vptr_vector.h"

class DRAPackage;
class KRATemplate;

class KRA_EXPORT ConvertPackages {
public:
    // Appends a new template package carrying item's name (its version is
    // not carried); an item without a name adds nothing.
    void operator()(vptr_vector<DRAPackage>& packages, const KRATemplate& item) const;
};
