// How a process forked from a director (an operator process, a client's
// connection process) or a program handed a socket ends.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

namespace kra_process {

// Ends a process forked from a director (or from any program) with status:
// the standard streams are flushed, but the atexit handlers and static
// destructors, which belong to the process it was forked from, do not run.
[[noreturn]] KRA_EXPORT void endForkedProcess(int status);

} // namespace kra_process
