// The hooks through which the monitoring clients make themselves known to
// the request context: whether a handler is a monitor handler, and how it
// receives one periodic data record. The monitoring clients fill the table
// when the library loads; while it is empty no handler is a monitor handler.
#pragma once

#include "common/Compiler.h"

class KRAMonitorData;
class KRARequestHandler;

struct KRA_EXPORT KRAMonitorHooks {
    bool (*isMonitorHandler)(KRARequestHandler* handler);
    void (*processData)(KRARequestHandler* handler, const KRAMonitorData& data);
};

// The process-wide table; every entry starts null.
KRA_EXPORT KRAMonitorHooks& monitorHooks();

// True when the hooks are filled and call handler a monitor handler.
KRA_EXPORT bool isMonitorHandler(KRARequestHandler* handler);
