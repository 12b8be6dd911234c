#include "connection/internal/ChildProcess.h"

#include "common/internal/ReapedChildren.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// How often a wait looks at the child again.
const long kPollNanoseconds = 10L * 1000 * 1000;
// How long a wait gives the event loop to record a child it has just reaped.
const int kRecordGraceSeconds = 1;

double monotonicNow()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleepStep()
{
    struct timespec step = {0, kPollNanoseconds};
    nanosleep(&step, nullptr);
}

std::vector<char*> pointersOf(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::string variableName(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// Puts fd on target. Only system calls: this runs between fork and exec.
void moveTo(int fd, int target)
{
    if (fd != target)
        dup2(fd, target);
}

[[noreturn]] void runChild(const char* path, char* const* argv, char* const* envp,
                           const ChildProcess::Setup& setup)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The agent ignores SIGPIPE for itself; a program expects the default.
    struct sigaction standard;
    memset(&standard, 0, sizeof(standard));
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, nullptr);
    sigaction(SIGINT, &standard, nullptr);

    if (setup.stdioFd >= 0) {
        int fd = setup.stdioFd;
        if (fd <= STDERR_FILENO)
            fd = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (fd < 0)
            _exit(1);
        moveTo(fd, STDIN_FILENO);
        moveTo(fd, STDOUT_FILENO);
        close(fd);
    } else if (setup.nullStdin) {
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            moveTo(null, STDIN_FILENO);
            if (null != STDIN_FILENO)
                close(null);
        }
    }
    if (setup.nullStderr) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            moveTo(null, STDERR_FILENO);
            if (null != STDERR_FILENO)
                close(null);
        } else if (setup.stdioFd >= 0) {
            dup2(STDOUT_FILENO, STDERR_FILENO);
        }
    }
    if (setup.newSession)
        setsid();
    if (setup.dropSetuid && setuid(getuid()) != 0)
        _exit(1);
    execve(path, argv, envp);
    _exit(1);
}

} // namespace

pid_t ChildProcess::spawn(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, const Setup& setup)
{
    if (argv.empty())
        return -1;
    std::string path = findProgram(argv[0]);
    std::vector<char*> args = pointersOf(argv);
    std::vector<char*> envp = pointersOf(env);
    pid_t pid = fork();
    if (pid == 0)
        runChild(path.c_str(), args.data(), envp.data(), setup);
    return pid < 0 ? -1 : pid;
}

std::vector<std::string> ChildProcess::environmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> names;
    for (const std::string& entry : overrides)
        names.push_back(variableName(entry));
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        bool replaced = false;
        for (const std::string& name : names)
            replaced = replaced || variableName(text) == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const std::string& entry : overrides) {
        if (entry.find('=') != std::string::npos)
            result.push_back(entry);
    }
    return result;
}

std::string ChildProcess::findProgram(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    const char* path = getenv("PATH");
    std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = directories.find(':', start);
        std::string directory = directories.substr(start, end - start);
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return name;
        start = end + 1;
    }
}

int ChildProcess::waitFor(pid_t pid, int seconds, int* status)
{
    double deadline = monotonicNow() + seconds;
    for (;;) {
        if (KRAReapedChildren::claim(pid, status))
            return 1;
        int raw = 0;
        pid_t result = waitpid(pid, &raw, WNOHANG);
        if (result == pid) {
            *status = raw;
            return 1;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && errno != ECHILD)
            return -1;
        if (result < 0) {
            // Reaped by the event loop, which records it a moment later.
            double recordDeadline = monotonicNow() + kRecordGraceSeconds;
            while (!KRAReapedChildren::claim(pid, status)) {
                if (monotonicNow() >= recordDeadline) {
                    *status = 0;
                    return -1;
                }
                sleepStep();
            }
            return 1;
        }
        if (seconds >= 0 && monotonicNow() >= deadline)
            return 0;
        sleepStep();
    }
}

int ChildProcess::end(pid_t pid, int grace, int* status)
{
    static const int kSignals[] = {SIGINT, SIGTERM, SIGKILL};
    for (int sig : kSignals) {
        int ended = waitFor(pid, 0, status);
        if (ended != 0)
            return ended > 0 ? 0 : -1;
        signal(pid, sig);
        ended = waitFor(pid, sig == SIGKILL ? -1 : grace, status);
        if (ended != 0)
            return ended > 0 ? 0 : -1;
    }
    return -1;
}

int ChildProcess::signal(pid_t pid, int sig)
{
    if (pid <= 0 || KRAReapedChildren::contains(pid))
        return 0;
    return kill(pid, sig);
}
