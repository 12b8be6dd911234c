// The pair of ssh key texts of a node user (the first and the second key),
// as the hardware-node and cluster clients carry them. Both empty when new.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRASshKeys {
public:
    std::string key;
    std::string key2;
};
