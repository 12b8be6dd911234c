// The late link through which the monitoring clients make themselves known
// to the request framework: whether a handler is a monitor handler, and how
// it receives one periodic data record. The monitoring clients fill the
// table when the library loads.
#pragma once

#include "common/Compiler.h"

class KRAMonitorData;
class KRARequestHandler;

// Each entry starts null. While isMonitorHandler is null no handler is a
// monitor handler; while processData is null periodic records are dropped.
struct KRA_EXPORT KRAMonitorHooks {
    bool (*isMonitorHandler)(KRARequestHandler* handler);
    void (*processData)(KRARequestHandler* handler, const KRAMonitorData& data);

    // The process-wide table.
    static KRAMonitorHooks& table();
};

// True when the hooks are filled and call handler a monitor handler.
KRA_EXPORT bool isMonitorHandler(KRARequestHandler* handler);
