// Finds a QoS item by name, in lower case.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAQOS.h"

#include <string>

class KRA_EXPORT EqualName {
public:
    explicit EqualName(const char* name);

    // q is valid and its name equals the kept one; an item whose name the
    // vocabulary does not list never matches.
    bool operator()(const KRAQOS& q) const;

private:
    std::string m_name;
};
