// The late link to the factories of the node's "hwm" and "vem" clients,
// through which node initialisation sends its VE cache requests: the VE and
// node management clients fill the table when the library loads.
#pragma once

#include "common/Compiler.h"

class KRAHWM;
class KRANodeGeneric;
class KRAVEInfo;

// Each entry starts null. While a factory is null node initialisation has
// no client for that operator: its steps through that client fail with
// "no client for operator hwm" (or "vem").
struct KRA_EXPORT KRANodeClientHooks {
    // A new client proxy bound to node, owned by the caller; null on failure.
    KRAHWM* (*newHWMClient)(KRANodeGeneric* node);
    KRAVEInfo* (*newVEInfoClient)(KRANodeGeneric* node);

    // The process-wide table.
    static KRANodeClientHooks& table();
};
