// What a program run in collected mode gave back: its status as the
// operator reports it and the output the operator returned.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRA_EXPORT KRAProgMExecOutput {
public:
    int status = 0;
    std::string output;
};
