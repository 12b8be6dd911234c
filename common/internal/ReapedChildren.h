// Process-wide record of children reaped by someone other than their owner
// (the event loop reaps every child): pid -> raw wait status until claimed.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

#include <cstddef>

class KRA_EXPORT KRAReapedChildren {
public:
    // Keeps the raw wait status of a reaped child. Past kLimit entries the
    // oldest are dropped: a director reaps many children nobody claims.
    static void record(pid_t pid, int status);

    // Takes the recorded status of pid out of the table; false when none.
    static bool claim(pid_t pid, int* status);

    // True when pid was reaped and not yet claimed: it must not be signalled,
    // since the number may already belong to another process.
    static bool contains(pid_t pid);

    static size_t size();

    static const size_t kLimit = 4096;
};
