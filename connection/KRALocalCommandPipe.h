// A descriptor pipe to a program run as a child process, connected through a
// socket pair on its standard input and output; closing the pipe ends it.
#pragma once

#include "common/Compiler.h"

#include "connection/KRAIOPipe.h"

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

class KRALocalCommandAddress;

class KRA_EXPORT KRALocalCommandPipe : public KRAIOPipe {
public:
    KRALocalCommandPipe() {}
    // Ends a child that no close() took care of.
    ~KRALocalCommandPipe() override;

    // address must be a KRALocalCommandAddress. Starts its argument vector
    // with standard error on /dev/null, in a session of its own. 0, or -1
    // when the address is refused, or the socket pair or fork() fails.
    int connect(KRAAddress& address) override;
    // Ends the child (SIGINT, then SIGTERM and SIGKILL after kEndGrace
    // seconds each; it is given up kEndGrace seconds after SIGKILL) and
    // closes the pipe. With code -1 (the peer's end closed)
    // a child that exited normally gives its exit status as the code that
    // every pending handler is aborted with. 0.
    int close(int code) override;

    // Hands the running child over to the caller, who sees to its end:
    // close() then only closes the descriptors, so that the program reads
    // the end of its input and finishes with what it holds instead of being
    // interrupted. Its process id; 0 when there is none or a close() has
    // taken it over.
    pid_t releaseChild();

    // -1 until the pipe was closed; then 0 with the child's raw wait status
    // (0 when no child was waited for) in *status.
    virtual int getExitCode(int* status);

    // The running child's process id; 0 when there is none.
    pid_t getChild()
    {
        std::lock_guard<std::mutex> guard(m_childLock);
        return m_child;
    }

    // Seconds given to the child after each signal of close().
    static const int kEndGrace = 5;

protected:
    // Starts address's program with this process's environment changed by
    // overrides ("NAME=value" entries, see ChildProcess::environmentWith).
    int start(KRALocalCommandAddress& address, const std::vector<std::string>& overrides);

private:
    std::mutex m_childLock; // guards the fields below
    pid_t m_child = 0;
    int m_exitStatus = 0;
    bool m_closing = false; // a close() has taken the child over
    bool m_ended = false;   // closed: m_exitStatus is final
};
