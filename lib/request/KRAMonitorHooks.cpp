#include "lib/request/KRAMonitorHooks.h"

KRAMonitorHooks& monitorHooks()
{
    static KRAMonitorHooks hooks = {nullptr, nullptr, nullptr, nullptr};
    return hooks;
}

bool isMonitorHandler(KRARequestHandler* handler)
{
    const KRAMonitorHooks& hooks = monitorHooks();
    return handler && hooks.isMonitorHandler && hooks.isMonitorHandler(handler);
}
