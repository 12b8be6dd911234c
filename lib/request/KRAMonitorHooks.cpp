/*
 * Keeps the process-wide monitor hook table and answers through it whether a handler is a monitor
 * handler.
 */
#include "lib/request/KRAMonitorHooks.h"

KRAMonitorHooks& KRAMonitorHooks::table()
{
    static KRAMonitorHooks hooks{nullptr, nullptr};
    return hooks;
}

bool isMonitorHandler(KRARequestHandler* handler)
{
    const KRAMonitorHooks& hooks = KRAMonitorHooks::table();
    return handler && hooks.isMonitorHandler && hooks.isMonitorHandler(handler);
}
