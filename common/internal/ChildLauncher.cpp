#include "common/internal/ChildLauncher.h"

// The launcher owns the runner seam: it holds the forking runner and the
// replacement a test puts in, so it is the one library source that defines
// the macro the seam's header asks for.
#define KRA_TEST_SEAMS
#include "common/internal/ChildRunner.h"

#include "common/Logger.h"
#include "common/internal/ChildCommand.h"
#include "common/internal/ReapedChildren.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace {

// How long a wait gives the event loop to record a child it has just reaped.
const long long kRecordGraceMilliseconds = 1000;
// How often a wait with a time limit looks at the child again.
const long long kWaitStepMilliseconds = 10;

long long monotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void sleepMilliseconds(long long milliseconds)
{
    timespec step = {static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&step, nullptr);
}

// The child's side. Only async-signal-safe calls from here to the runner:
// another thread of the parent may have held any lock at fork().

// Programs must start as from a shell: no signal ignored or caught, none
// blocked. The parent forks with every signal blocked, so no handler of its
// own runs in the child before this.
void restoreDefaultSignals()
{
    struct sigaction defaults;
    memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            sigaction(number, &defaults, nullptr); // the C library's own signals refuse: harmless
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool isKept(const KRAChildRequest& request, int fd)
{
    for (int kept : request.keepOpen)
        if (kept == fd)
            return true;
    return false;
}

// Puts the requested sources on descriptors 0, 1 and 2, then closes the
// copies above 2 that are not to be kept.
bool placeStandardStreams(const KRAChildRequest& request)
{
    int source[3];
    int devNull = -1;
    for (int stream = 0; stream < 3; ++stream) {
        source[stream] = request.stdio[stream];
        if (source[stream] != KRAChildRequest::kDevNull)
            continue;
        if (devNull < 0 && (devNull = open("/dev/null", O_RDWR | O_CLOEXEC)) < 0)
            return false;
        source[stream] = devNull;
    }
    // A source that is itself a standard descriptor moves above 2 first, so
    // that no dup2 overwrites a source still to be used.
    for (int stream = 0; stream < 3; ++stream) {
        int fd = source[stream];
        if (fd < 0 || fd > 2 || fd == stream)
            continue;
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return false;
        for (int other = stream; other < 3; ++other)
            if (source[other] == fd)
                source[other] = moved;
    }
    for (int stream = 0; stream < 3; ++stream) {
        int fd = source[stream];
        if (fd == KRAChildRequest::kInherit)
            continue;
        if (fd == stream) {
            if (fcntl(stream, F_SETFD, 0) != 0)
                return false;
        } else if (dup2(fd, stream) != stream) {
            return false;
        }
    }
    for (int stream = 0; stream < 3; ++stream) {
        int fd = source[stream];
        bool closedBefore = (stream > 0 && source[0] == fd) || (stream > 1 && source[1] == fd);
        if (fd > 2 && !closedBefore && !isKept(request, fd))
            close(fd);
    }
    return true;
}

// Marks every descriptor above 2 close-on-exec, then clears the mark on the
// kept ones: the program gets nothing else of this process's sockets and files.
void closeOthersAtExec(const KRAChildRequest& request, int channel, int limit)
{
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < limit; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int fd : request.keepOpen)
        if (fd > 2 && fd != channel)
            fcntl(fd, F_SETFD, 0);
}

void writeAll(int fd, const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, strlen(text));
}

// strerrordesc_np() reads a constant table: unlike strerror(), it neither
// translates nor allocates.
void announceFailure(const char* note, int error)
{
    const char* text = strerrordesc_np(error);
    writeText(STDERR_FILENO, note);
    writeText(STDERR_FILENO, text ? text : "Unknown error");
    writeText(STDERR_FILENO, "\n");
}

[[noreturn]] void runChild(const KRAChildRequest& request, int channel, int limit)
{
    restoreDefaultSignals();
    for (int fd : request.closeInChild)
        if (fd >= 0)
            close(fd);
    if (request.newSession && setsid() < 0)
        _exit(request.failureStatus);
    if (!placeStandardStreams(request))
        _exit(request.failureStatus);
    if (request.dropPrivileges && setuid(getuid()) != 0)
        _exit(request.failureStatus);
    closeOthersAtExec(request, channel, limit);

    int error = EINVAL;
    // Nobody reads the channel of a child that is not awaited: an action
    // that never execs would otherwise keep it for its whole life.
    if (request.action && !request.awaitExec) {
        close(channel);
        channel = -1;
    }
    if (request.action) {
        errno = 0;
        request.action(request.context);
        error = errno;
    } else if (request.command) {
        error = request.command->exec();
        if (request.failureNote)
            announceFailure(request.failureNote, error);
    }
    // Bytes on the channel mean failure, so even a failure without an error
    // number sends one.
    int32_t report = error != 0 ? error : EIO;
    if (channel >= 0)
        writeAll(channel, &report, sizeof report);
    _exit(request.failureStatus);
}

// The parent's side.

// Where the child marks descriptors one by one when the kernel has no close_range().
int descriptorLimit()
{
    rlimit limit;
    int highest = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(highest))
        highest = static_cast<int>(limit.rlim_cur);
    return highest;
}

// The error number the child sent, or 0 when the channel closed at exec.
int readReport(int channel)
{
    int32_t error = 0;
    size_t received = 0;
    while (received < sizeof error) {
        ssize_t count =
            read(channel, reinterpret_cast<char*>(&error) + received, sizeof error - received);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received += static_cast<size_t>(count);
    }
    if (received == 0)
        return 0;
    return received == sizeof error ? error : EIO;
}

// The status of a child someone else collected: the reaper records right
// after it collects, so it gets a moment.
int claimReaped(pid_t pid, int* status)
{
    long long deadline = monotonicMilliseconds() + kRecordGraceMilliseconds;
    while (!KRAReapedChildren::claim(pid, status)) {
        if (monotonicMilliseconds() >= deadline) {
            debug(KRA_LOG_WARNING,
                  "child %d was collected elsewhere without its status; taken as status 0",
                  static_cast<int>(pid));
            *status = 0;
            return KRAChildLauncher::kLost;
        }
        sleepMilliseconds(1);
    }
    return KRAChildLauncher::kEnded;
}

class ForkingRunner : public KRAChildRunner {
public:
    pid_t start(const KRAChildRequest& request, int* execError) override
    {
        *execError = 0;
        int channel[2];
        if (pipe2(channel, O_CLOEXEC) != 0)
            return KRAChildLauncher::kNoChannel;
        int limit = descriptorLimit();
        // A line still buffered would be written by both processes.
        fflush(nullptr);
        // The event loop may reap the new child before fork() has returned
        // here: only what was recorded before the fork can be of another process.
        uint64_t beforeFork = KRAReapedChildren::mark();
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        pid_t pid = fork();
        if (pid == 0)
            runChild(request, channel[1], limit);
        int forkError = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid > 0)
            KRAReapedChildren::forgetEarlier(pid, beforeFork);
        close(channel[1]);
        if (pid > 0 && request.awaitExec)
            *execError = readReport(channel[0]);
        close(channel[0]);
        if (pid < 0) {
            errno = forkError;
            return KRAChildLauncher::kNoFork;
        }
        return pid;
    }

    int wait(pid_t pid, bool block, int* status) override
    {
        if (KRAReapedChildren::claim(pid, status))
            return KRAChildLauncher::kEnded;
        int raw = 0;
        pid_t result;
        do
            result = waitpid(pid, &raw, block ? 0 : WNOHANG);
        while (result < 0 && errno == EINTR);
        if (result == pid) {
            *status = raw;
            return KRAChildLauncher::kEnded;
        }
        if (result == 0)
            return KRAChildLauncher::kRunning;
        return errno == ECHILD ? claimReaped(pid, status) : KRAChildLauncher::kFailed;
    }

    int signal(pid_t pid, int number) override
    {
        if (KRAReapedChildren::contains(pid))
            return 0;
        return kill(pid, number);
    }
};

std::atomic<KRAChildRunner*> installed{nullptr};

KRAChildRunner& forkingRunner()
{
    static ForkingRunner* instance = new ForkingRunner; // lives until exit, used from any thread
    return *instance;
}

KRAChildRunner& runner()
{
    KRAChildRunner* replaced = installed.load();
    return replaced ? *replaced : forkingRunner();
}

} // namespace

KRAChildRunner::~KRAChildRunner() = default;

pid_t KRAChildLauncher::start(const KRAChildRequest& request, int* execError)
{
    return runner().start(request, execError);
}

int KRAChildLauncher::wait(pid_t pid, int milliseconds, int* status)
{
    if (pid <= 0) {
        errno = ECHILD; // never another child of the process
        return kFailed;
    }
    if (milliseconds < 0)
        return runner().wait(pid, true, status);
    long long deadline = monotonicMilliseconds() + milliseconds;
    for (;;) {
        int result = runner().wait(pid, false, status);
        long long left = deadline - monotonicMilliseconds();
        if (result != kRunning || left <= 0)
            return result;
        sleepMilliseconds(std::min(left, kWaitStepMilliseconds));
    }
}

int KRAChildLauncher::signal(pid_t pid, int number)
{
    if (pid <= 0) {
        errno = ESRCH; // never a process group
        return -1;
    }
    return runner().signal(pid, number);
}

int KRAChildLauncher::end(pid_t pid, std::initializer_list<int> signals, int milliseconds,
                          int* status)
{
    for (int number : signals) {
        int result = wait(pid, 0, status);
        if (result != kRunning)
            return result;
        signal(pid, number);
        result = wait(pid, milliseconds, status);
        if (result != kRunning)
            return result;
    }
    return kRunning;
}

KRAChildRunner* KRAChildRunner::setRunner(KRAChildRunner* replacement)
{
    KRAChildRunner* previous = installed.exchange(replacement);
    return previous ? previous : &forkingRunner();
}
