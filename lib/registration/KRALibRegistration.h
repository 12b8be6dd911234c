// Registration of the client proxies: a program that reaches nodes through
// their agents calls initKRAFunctionalityAgent() once at start, before any
// thread asks the functionality registry (lib/request/KRALibFunctionality.h)
// for a proxy; the registry then hands out proxies bound to the node asked.
#pragma once

#include "common/Compiler.h"

// Registers the factories of the client proxies this library carries.
// Calling it again registers new factories over the old ones, which stay
// allocated.
extern "C" KRA_EXPORT void initKRAFunctionalityAgent();
