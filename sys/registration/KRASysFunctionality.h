// Registration of the local implementations: a program that does the
// management work on this node calls initKRAFunctionalitySystem() once at
// start, before any thread asks the functionality registry
// (lib/request/KRALibFunctionality.h) for an implementation; the registry
// then hands out local objects for a missing or local node.
#pragma once

#include "common/Compiler.h"

// Registers a new factory of each local class in its area of the registry,
// in a fixed order, over whatever the area held. Calling it again registers
// a new set; every factory lives until the process exits.
extern "C" KRA_EXPORT void initKRAFunctionalitySystem();
