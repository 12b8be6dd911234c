// Entry points of the client multi-step handlers under the base operation
// lock (KRARequestComplexHandler::operationLock()). A handler's first
// step is sent from the caller's thread and its replies arrive on the event
// loop's thread: a reply may come back before start() has returned. Every
// entry point runs under the handler's recursive lock, so start() and the
// step callbacks never interleave and the outcome is decided once.
#pragma once

#include "common/AutoDestroy.h"
#include "lib/request/KRARequestHandler.h"

#include <mutex>

namespace kralib_clients {

// Runs call holding a reference on handler and then its lock; the lock goes
// before the reference, which may be the last one.
template <class Call>
auto underStepLock(KRARequestHandler* handler, std::recursive_mutex& lock, Call call)
    -> decltype(call())
{
    auto_destroy<KRARequestHandler> hold(handler, take_ref);
    std::lock_guard<std::recursive_mutex> guard(lock);
    return call();
}

} // namespace kralib_clients
