// Process-wide record of children reaped by someone other than their owner
// (the event loop reaps every child): pid -> raw wait status until claimed.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

    // Where the record stands now: what is recorded later is newer.
    static uint64_t mark();
    // A new child has the number pid: a record of it made before mark was
    // of an earlier process with that number (its status never claimed, as
    // no one claims a pool process's) and goes. A record made since mark is
    // the new child's own and stays. Without this, the new child would
    // never be signalled, and a wait would take the old status as its end.
    static void forgetEarlier(pid_t pid, uint64_t mark);

    static const size_t kLimit = 4096;
};
