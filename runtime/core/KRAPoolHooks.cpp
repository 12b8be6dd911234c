/*
 * Keeps one hook table, made on first call, with a null hook.
 */
#include "runtime/core/KRAPoolHooks.h"

KRAPoolHooks& KRAPoolHooks::table()
{
    static KRAPoolHooks hooks{nullptr};
    return hooks;
}
