// The ranges from which the users-and-groups operator picks new user and
// group ids. Every bound starts unset (-1) until an answer fills it.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT KRAUGIDLimits {
public:
    int umin = -1; // lowest and highest user id
    int umax = -1;
    int gmin = -1; // lowest and highest group id
    int gmax = -1;
};
