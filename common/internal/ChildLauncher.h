// Starts the child processes of the project's libraries, all in one way, and
// waits for them and ends them in cooperation with the event loop, which may
// reap any child of the process (see ReapedChildren.h).
//
// A child starts with every signal at its default disposition and none
// blocked, with the standard streams the request names and, across exec, no
// other descriptor of this process than those the request names. Everything
// it needs is prepared before fork(): between fork() and exec() it makes only
// async-signal-safe calls. A failed exec is reported to the parent with its
// error number over a close-on-exec channel.
//
// Starting, waiting and signalling go through a process-wide runner, the one
// that forks unless a test has replaced it through the seam of
// ChildRunner.h, which only tests and fuzz targets can include.
//
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

#include <initializer_list>
#include <vector>

class KRAChildCommand;

// What a child is to run and what it gets.
struct KRA_EXPORT KRAChildRequest {
    // Values of stdio other than a descriptor.
    static constexpr int kDevNull = -1; // "/dev/null", opened for reading and writing
    static constexpr int kInherit = -2; // the stream is left as inherited

    // The program to run; or, with action set, action(context) runs in the
    // child instead (it execs, or ends the child itself; when it returns,
    // errno is reported as the exec failure). Only async-signal-safe calls
    // belong in an action that runs for a program.
    KRAChildCommand* command = nullptr;
    int (*action)(void* context) = nullptr;
    void* context = nullptr;

    // Descriptors that become the child's 0, 1 and 2 (the same one may serve
    // several streams; the copies above 2 are closed in the child).
    int stdio[3] = {kDevNull, kDevNull, kDevNull};
    // This process's descriptors that the child closes at once (the parent's
    // ends of the pipes to it), so that even an action that never execs
    // keeps none of them.
    std::vector<int> closeInChild;
    // Descriptors above 2 that stay open across exec; every other one is
    // closed at exec.
    std::vector<int> keepOpen;

    bool newSession = false;     // setsid(): no controlling terminal
    bool dropPrivileges = false; // setuid(getuid()) before exec
    // Wait until the child has exec'd or failed to; without it the start
    // returns at once and a failed exec shows only as the exit status.
    bool awaitExec = true;
    // When the program cannot be run, the child writes this text, the
    // system's text of the error and a line feed on its standard error.
    const char* failureNote = nullptr;
    // The exit status of a child that cannot become its program.
    int failureStatus = 127;
};

class KRA_EXPORT KRAChildLauncher {
public:
    // Start failures.
    static constexpr pid_t kNoChannel = -1; // the exec-report channel could not be made
    static constexpr pid_t kNoFork = -2;    // fork() failed

    // Wait results.
    static constexpr int kFailed = -1; // waiting failed (errno set; ECHILD: not our child)
    static constexpr int kRunning = 0; // not ended within the time given
    static constexpr int kEnded = 1;   // ended: *status holds the raw wait status
    static constexpr int kLost = 2;    // reaped elsewhere without a recorded status: *status 0

    // How long end() gives a child after each signal, by default.
    static constexpr int kEndGraceMilliseconds = 5000;

    // Starts the child the request describes: its process id, or kNoChannel
    // or kNoFork with errno set. With awaitExec, *execError gets the error
    // number of a failed exec (the child then exits with failureStatus) or 0.
    static pid_t start(const KRAChildRequest& request, int* execError);

    // Waits at most milliseconds (< 0: without limit, 0: one look) for pid
    // to end; a child the event loop reaped is taken from the reaped-children
    // registry. A wait result.
    static int wait(pid_t pid, int milliseconds, int* status);

    // Sends the signal to pid unless it was reaped already (its number may
    // belong to another process by now): 0, or -1 with errno set.
    static int signal(pid_t pid, int number);

    // Ends pid: each signal in turn unless it has ended, each followed by a
    // wait of at most milliseconds; so the whole end is bounded. kRunning
    // when the child outlived the last signal's wait, else a wait result.
    static int end(pid_t pid, std::initializer_list<int> signals, int milliseconds, int* status);
};
