// The base of the parameter records of a haul: each kind of haul derives its
// own record (what to move and what came of it); the ends keep and free them
// through this base.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT DRAHaulSerializerBaseParams {
public:
    virtual ~DRAHaulSerializerBaseParams();
};
