// A named mail template of a node as the mail template operator keeps it:
// its name, its body text and whether the operator refuses to change it.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRAMailTemplate {
public:
    std::string name;
    std::string body;
    // Only ever read from answers: the operator decides it, so a request
    // never carries it.
    bool read_only = false;
};
