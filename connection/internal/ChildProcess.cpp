/*
 * Adapts the pipes' child handling to KRAChildLauncher. spawn turns a Setup into a KRAChildRequest
 * that points at a command object local to spawn. waitFor and end pass their time limits on in
 * milliseconds, and waited turns the launcher's result codes into the 1, 0 or -1 these methods
 * return.
 */
#include "connection/internal/ChildProcess.h"

#include "common/Logger.h"
#include "common/internal/ChildCommand.h"
#include "common/internal/ChildLauncher.h"

#include <signal.h>

#include <cstring>

namespace {

// The pipes' children end with status 1 when they cannot become their program.
const int kStartFailure = 1;

// Maps a launcher result onto this class's convention: kEnded gives 1, kRunning gives 0 and any
// other code gives -1.
int waited(int result)
{
    if (result == KRAChildLauncher::kEnded)
        return 1;
    return result == KRAChildLauncher::kRunning ? 0 : -1;
}

} // namespace

pid_t ChildProcess::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const Setup& setup)
{
    if (argv.empty())
        return -1;
    KRAChildCommand command(argv, env);
    KRAChildRequest request;
    request.command = &command;
    if (setup.stdioFd >= 0) {
        // One descriptor serves as both standard input and output, so nullStdin is ignored in this
        // branch.
        request.stdio[0] = request.stdio[1] = setup.stdioFd;
    } else {
        request.stdio[0] = setup.nullStdin ? KRAChildRequest::kDevNull : KRAChildRequest::kInherit;
        request.stdio[1] = KRAChildRequest::kInherit;
    }
    request.stdio[2] = setup.nullStderr ? KRAChildRequest::kDevNull : KRAChildRequest::kInherit;
    request.newSession = setup.newSession;
    request.dropPrivileges = setup.dropSetuid;
    // The child exits with this status when exec fails, which is where spawn's "status 1" comes
    // from.
    request.failureStatus = kStartFailure;
    int execError = 0;
    pid_t pid = KRAChildLauncher::start(request, &execError);
    if (pid < 0)
        return -1;
    // An exec error does not become -1: the pid is still returned and the error is only logged at
    // debug level.
    if (execError != 0)
        debug(KRA_LOG_DEBUG, "cannot run %s: %s", argv[0].c_str(), strerror(execError));
    return pid;
}

std::vector<std::string> ChildProcess::environmentWith(const std::vector<std::string>& overrides)
{
    return KRAChildCommand::environmentWith(overrides);
}

std::string ChildProcess::findProgram(const std::string& name)
{
    // With no overrides, environmentWith applies nothing, so the name is resolved against this
    // process's own PATH.
    return KRAChildCommand({name}, KRAChildCommand::environmentWith({})).resolve();
}

int ChildProcess::waitFor(pid_t pid, int seconds, int* status)
{
    // Seconds become milliseconds and any negative value becomes -1; for example, 3 gives 3000.
    return waited(KRAChildLauncher::wait(pid, seconds < 0 ? -1 : seconds * 1000, status));
}

int ChildProcess::end(pid_t pid, int grace, int* status)
{
    // The escalation order is fixed here, and grace is turned into milliseconds, so a grace of 2
    // means 2000 ms per step.
    int result = KRAChildLauncher::end(pid, {SIGINT, SIGTERM, SIGKILL}, grace * 1000, status);
    // Only a child that ended counts as success; one still running after the last step, or a
    // failed wait, gives -1.
    return waited(result) > 0 ? 0 : -1;
}

int ChildProcess::signal(pid_t pid, int sig)
{
    // A pid of 0 or below names no single child (for kill it would mean a process group or every
    // process), so nothing is sent and 0 is returned.
    if (pid <= 0)
        return 0;
    return KRAChildLauncher::signal(pid, sig);
}
