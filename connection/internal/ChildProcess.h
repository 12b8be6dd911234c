// The local-command and ssh pipes' view of the common child launcher:
// starting a program from an argument vector with a prepared environment,
// and waiting for or ending it in cooperation with the event loop's child
// reaping.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    // What the child does to its standard streams and session before exec.
    struct Setup {
        int stdioFd = -1;        // >= 0: becomes standard input and output
        bool nullStdin = false;  // standard input from /dev/null (when stdioFd < 0)
        bool nullStderr = false; // standard error to /dev/null, else inherited
        bool newSession = false; // setsid(): no controlling terminal
        bool dropSetuid = false; // setuid(getuid())
    };

    // Starts argv (argv[0] searched on the PATH of env unless it holds a
    // "/") with env ("NAME=value" entries) as its whole environment, as the
    // common launcher does: default signals, no descriptor of this process
    // but the standard streams. The child exits with status 1 when the
    // program cannot be started. The pid, or -1 when argv is empty or no
    // child could be made.
    static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const Setup& setup);

    // This process's environment with overrides applied: an entry "NAME=value"
    // replaces any NAME, an entry "NAME" alone removes it.
    static std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

    // The file that exec would run for name: name itself when it holds a "/"
    // or is found nowhere on PATH.
    static std::string findProgram(const std::string& name);

    // Waits at most seconds (< 0: without limit) for pid to end. A child the
    // event loop reaped is taken from the reaped-children registry. 1 with
    // *status set when it ended, 0 when it still runs, -1 when waiting failed
    // or the status was lost (*status then 0).
    static int waitFor(pid_t pid, int seconds, int* status);

    // Ends pid: SIGINT, then after grace seconds SIGTERM, then after grace
    // more SIGKILL, waiting at most grace seconds after each. A child already
    // reaped is never signalled. 0 with the raw wait status in *status, or -1.
    static int end(pid_t pid, int grace, int* status);

    // Sends signal unless pid was already reaped (its number may be reused).
    static int signal(pid_t pid, int signal);
};
