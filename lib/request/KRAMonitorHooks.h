// The hooks through which client libraries make themselves known to the
// request framework: whether a handler is a monitor handler, and how it
// receives one periodic data record (filled by the monitoring clients); and
// the factories of the node's "hwm" and "vem" clients that node
// initialisation sends its VE cache requests through (filled by the VE and
// node management clients). Each entry starts null: while the monitor
// entries are empty no handler is a monitor handler, and while a factory is
// empty node initialisation has no client for that operator.
#pragma once

#include "common/Compiler.h"

class KRAHWM;
class KRAMonitorData;
class KRANodeGeneric;
class KRARequestHandler;
class KRAVEInfo;

struct KRA_EXPORT KRAMonitorHooks {
    bool (*isMonitorHandler)(KRARequestHandler* handler);
    void (*processData)(KRARequestHandler* handler, const KRAMonitorData& data);
    // A new client proxy bound to node, owned by the caller; null on failure.
    KRAHWM* (*newHWMClient)(KRANodeGeneric* node);
    KRAVEInfo* (*newVEInfoClient)(KRANodeGeneric* node);
};

// The process-wide table; every entry starts null.
KRA_EXPORT KRAMonitorHooks& monitorHooks();

// True when the hooks are filled and call handler a monitor handler.
KRA_EXPORT bool isMonitorHandler(KRARequestHandler* handler);
