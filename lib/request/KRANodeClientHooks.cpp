/*
 * Keeps the process-wide client factory table, with both entries null until filled.
 */
#include "lib/request/KRANodeClientHooks.h"

KRANodeClientHooks& KRANodeClientHooks::table()
{
    static KRANodeClientHooks hooks{nullptr, nullptr};
    return hooks;
}
