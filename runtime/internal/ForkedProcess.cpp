/*
 * Ends a forked process after flushing stdio, without running atexit handlers or static
 * destructors.
 */
#include "runtime/internal/ForkedProcess.h"

#include <unistd.h>

#include <cstdio>

namespace kra_process {

void endForkedProcess(int status)
{
    fflush(nullptr);
    _exit(status);
}

} // namespace kra_process
