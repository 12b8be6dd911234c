// An ssh link to the login shell of another node, for installing the agent
// there: one shell command is written per link, then the output is read
// until the shell exits and its status judged. Every value a caller puts into
// a command is one single-quoted word (KeyDirectory::shellQuote).
#pragma once

#include "common/Compiler.h"
#include "connection/KRASshPipe.h"

class KRA_EXPORT KRADistributionPipe : public KRASshPipe {
public:
    // A new pipe in the text form connected to address (ssh with no remote
    // command: the far side is the user's login shell); null, the last error
    // set, when the connection fails. Released with destroy().
    static KRADistributionPipe* create(KRASshAddress& address);

    // The formatted command (at most 8191 bytes) in one write. 0, or -1
    // (also for a longer command).
    int sendBashCommand(const char* format, ...) KRA_PRINTF(2, 3);
    // Copies the local file to remote, created or appended to, then owned by
    // owner with mode. Counts only when the remote commands succeeded. 0, or
    // -1 with the process's last error set.
    int copyFileToRemoteNode(const char* local, const char* remote, bool append, const char* owner,
                             int mode);
    // Runs command in the remote shell and waits for its end. 0, or -1.
    int runRemoteScript(const char* command);
    // Reads the output until the remote shell ends, closes the pipe and
    // judges the status (any that could be read, with ignoreStatus). 0, or
    // -1 with "can't get exit code after process termination" or "non
    // successfull ssh call (exit code <raw wait status>) :\n<output kept>"
    // as the process's last error.
    int waitResponse(bool ignoreStatus);

    // Seconds a copy waits before it ends the remote input.
    static constexpr unsigned int kSettleSeconds = 10;

    static constexpr int kMaxCommand = 8191;
    static constexpr int kChunk = 8192;

protected:
    ~KRADistributionPipe() override {}

private:
    KRADistributionPipe() {}
    // Writes all of data; 0 or -1.
    int writeAll(const char* data, size_t length);
};
