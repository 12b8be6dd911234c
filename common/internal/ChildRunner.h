// The seam of the child launcher: the process-wide runner that starts, waits
// for and signals children, and its replacement. Tests put in a runner that
// records the requests (argument vector and environment) and answers with
// scripted output and wait statuses without forking, so that code running
// tools can be tested where the tools are missing; see
// tests/support/ScriptedChildRunner.h.
//
// A runner put in by library code would take every tool the agent starts
// out of the launcher's hands: the header stops the build unless the
// includer defines KRA_TEST_SEAMS, which only the test support library
// (and so the test programs), the fuzz targets and the launcher itself define.
//
// For the project's own libraries only: exported so that the test programs
// link, never installed.
#pragma once

#ifndef KRA_TEST_SEAMS
#error "common/internal/ChildRunner.h is a test seam: only tests and fuzz targets include it"
#endif

#include "common/internal/ChildLauncher.h"

// Does the work of KRAChildLauncher. Implementations other than the forking
// one are for tests only.
class KRA_EXPORT KRAChildRunner {
public:
    virtual ~KRAChildRunner();
    // Starts the child the request describes, as KRAChildLauncher::start.
    virtual pid_t start(const KRAChildRequest& request, int* execError) = 0;
    // One wait for pid, until it ends when block is set: one of the wait
    // results of KRAChildLauncher (kRunning only without block).
    virtual int wait(pid_t pid, bool block, int* status) = 0;
    // Sends the signal to pid: 0, or -1 with errno set.
    virtual int signal(pid_t pid, int number) = 0;

    // Puts replacement in place (null: the forking one again) and returns
    // the one it replaces.
    static KRAChildRunner* setRunner(KRAChildRunner* replacement);
};
