// The end of a released link's program (ssh, or what stands in for it).
// Killing it at once would drop the bytes it still holds for the other
// node: an operator that wrote a raw stream into the link and closed it has
// not waited for them to arrive. Its input is closed instead, so that it
// delivers what it holds and leaves by itself; only one that outstays its
// time is killed. The event loop reaps it either way.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

class KRAEventLoop;

namespace kra_remote {

// Watches pid (whose input the caller has closed, or is about to close) on
// loop's timers, once a second, and kills it with SIGKILL when it still
// runs after seconds. Without a loop it is killed and reaped at once.
KRA_EXPORT void endLinkProgram(KRAEventLoop* loop, pid_t pid, int seconds);

} // namespace kra_remote
