// Registration of the local implementations: a program that does the
// management work on this node calls initKRAFunctionalitySystem() once at
// start, before any thread asks the functionality registry
// (lib/request/KRALibFunctionality.h) for an implementation; the registry
// then hands out local objects for a missing or local node. A program that
// runs on a copy of the node's files (an example daemon, a test) points the
// library at it first with setKRASystemRoot().
#pragma once

#include "common/Compiler.h"

// Registers a new factory of each local class in its area of the registry,
// in a fixed order, over whatever the area held. Calling it again registers
// a new set; every factory lives until the process exits.
extern "C" KRA_EXPORT void initKRAFunctionalitySystem();

// Where the local implementations find the node's files and devices: every
// fixed platform path ("/etc/sysconfig/kr", "/proc/kr/veinfo", ...) is read
// as root followed by the path. Null or "" is the node itself, the default.
// Set at start, before any thread uses the library; paths inside a VE and
// the tools it runs are never moved.
extern "C" KRA_EXPORT void setKRASystemRoot(const char* root);
