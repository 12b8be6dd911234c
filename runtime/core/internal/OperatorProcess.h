// The one way an operator runs as a process of its own, on its link to the
// director: after a fork of the director (the operator process) and in a
// program handed a connected socket (startOperator). The process then ends
// through runtime/internal/ForkedProcess.h.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

class KRAMessage;
class KRAOperator;

namespace kra_process {

// Gives op a loop of its own, the configuration when there is one, a
// once-accesser writing synchronously on fd, runs its start hooks and its
// loop until the loop stops, then deletes op and flushes the standard
// streams. The caller ends the process.
KRA_EXPORT void runOperator(KRAOperator* op, int fd, KRAMessage* configuration);

} // namespace kra_process
