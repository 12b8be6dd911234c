#include "common/GenExec.h"

#include "common/ErrorMessage.h"
#include "common/FileDescriptors.h"
#include "common/Logger.h"
#include "common/internal/ReapedChildren.h"
#include "common/StdPipe.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

CallBack* GenExec::callback = nullptr;

namespace {

const int kChildFailure = 127;

// Milliseconds left until deadline on the monotonic clock, at least 0.
int millisecondsLeft(const timespec& deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return static_cast<int>(std::max(0LL, std::min(left, 0x7fffffffLL)));
}

timespec deadlineAfter(long long milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

// poll that goes on after a handled signal until the time is up; timeout
// in milliseconds, negative for none.
int pollRetrying(pollfd* fds, nfds_t count, long long timeout)
{
    timespec deadline = deadlineAfter(std::max(0LL, timeout));
    for (;;) {
        int ready = poll(fds, count, timeout < 0 ? -1 : millisecondsLeft(deadline));
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

ssize_t readRetrying(int fd, void* buffer, size_t size)
{
    ssize_t count;
    do
        count = read(fd, buffer, size);
    while (count < 0 && errno == EINTR);
    return count;
}

// Writes everything, going on after interruptions; false with errno set.
bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// Tools must start as from a shell: no signal ignored or caught, none blocked.
void restoreDefaultSignals()
{
    struct sigaction defaults;
    memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &defaults, nullptr); // the C library's own signals refuse: harmless
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Marks every descriptor above 2 close-on-exec, so a program keeps only its
// three standard streams and nothing of the agent's sockets and files.
void closeAboveStandardStreamsOnExec()
{
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    rlimit limit;
    int highest = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(highest))
        highest = static_cast<int>(limit.rlim_cur);
    for (int fd = 3; fd < highest; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Puts source[i] on descriptor i for each stream not kept as inherited.
bool placeOnStandardStreams(int source[3], const bool keep[3])
{
    // A source that is itself a standard descriptor is first moved out of
    // the way, so no dup2 overwrites a source still to be used.
    for (int stream = 0; stream < 3; ++stream) {
        if (keep[stream] || source[stream] < 0 || source[stream] >= 3 || source[stream] == stream)
            continue;
        source[stream] = fcntl(source[stream], F_DUPFD, 3);
        if (source[stream] < 0)
            return false;
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (keep[stream])
            continue;
        if (source[stream] == stream) {
            if (fcntl(stream, F_SETFD, 0) != 0)
                return false;
        } else if (dup2(source[stream], stream) != stream) {
            return false;
        }
    }
    return true;
}

void closeIfAboveStandard(int fd)
{
    if (fd > 2)
        close(fd);
}

} // namespace

// What the child needs to set up its standard streams.
struct GenExec::ChildStreams {
    int flags;
    bool storedFds;
    bool errorToOutput;
    StdPipe* input;
    StdPipe* output;
    StdPipe* error;
    int failureChannel;
};

GenExec::GenExec(int capacity)
    : m_outBuffer(capacity, KRAStreamBuffer::defaultChunkDivider),
      m_errBuffer(capacity, KRAStreamBuffer::defaultChunkDivider)
{
}

GenExec::~GenExec()
{
    if (m_child > 0)
        terminate(SIGTERM);
    clearHandle(&m_inFd);
    clearHandle(&m_outFd);
    clearHandle(&m_errFd);
}

void GenExec::clearHandle(int* fd)
{
    if (IsValidHandle(*fd))
        CloseHandle(*fd);
    InvalidateHandle(fd);
}

int GenExec::execEnhanced(int flags, void* arg)
{
    m_flags = flags;
    m_outBuffer.clear();
    m_errBuffer.clear();

    ChildStreams streams;
    StdPipe input, output, error;
    streams.flags = flags;
    streams.storedFds = (flags & START_STORED_FDS) != 0;
    streams.errorToOutput = (flags & START_ERR_TO_OUT) && (flags & STREAM_OUT) && !streams.storedFds;
    streams.input = &input;
    streams.output = &output;
    streams.error = &error;
    // Nobody reads the pipes of a detached child: the streams that asked for
    // one go to /dev/null, so the tool neither blocks nor dies writing.
    bool wantPipes = !streams.storedFds && !(flags & START_DETACHED);
    if (wantPipes && (((flags & STREAM_OUT) && output.pipe() != 0) ||
                      ((flags & STREAM_IN) && input.pipe() != 0) ||
                      ((flags & STREAM_ERR) && !streams.errorToOutput && error.pipe() != 0))) {
        setErrorMessage("create pipe to child : %s", strerror(errno));
        return -2;
    }
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        setErrorMessage("create pipe to child : %s", strerror(errno));
        return -2;
    }
    streams.failureChannel = channel[1];

    pid_t pid = fork();
    if (pid < 0) {
        int forkError = errno;
        close(channel[0]);
        close(channel[1]);
        setErrorMessage("can't fork : %s", strerror(forkError));
        return -2;
    }
    if (pid == 0)
        runChild(streams, arg);

    close(channel[1]);
    if (streams.storedFds)
        m_inFd = m_outFd = m_errFd = -1; // the stored descriptors stay the caller's
    if (flags & START_DETACHED) {
        m_child = -1;
        close(channel[0]);
        return 0;
    }
    m_child = pid;
    if (!streams.storedFds) {
        clearHandle(&m_inFd);
        clearHandle(&m_outFd);
        clearHandle(&m_errFd);
        m_outFd = output.take(0);
        m_inFd = input.take(1);
        m_errFd = error.take(0);
    }
    return reportExecFailure(channel[0]);
}

void GenExec::runChild(const ChildStreams& streams, void* arg)
{
    restoreDefaultSignals();
    streams.output->close(0);
    streams.error->close(0);
    streams.input->close(1);
    if ((streams.flags & START_DETACHED) && setsid() < 0)
        _exit(kChildFailure);
    int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0)
        _exit(kChildFailure);

    int source[3] = {devNull, devNull, devNull};
    if (streams.storedFds) {
        if (streams.flags & STREAM_IN)
            source[0] = m_inFd;
        if (streams.flags & STREAM_OUT)
            source[1] = m_outFd;
        if (streams.flags & STREAM_ERR)
            source[2] = m_errFd;
    } else {
        if (streams.input->get(0) >= 0)
            source[0] = streams.input->get(0);
        if (streams.output->get(1) >= 0)
            source[1] = streams.output->get(1);
        if (streams.error->get(1) >= 0)
            source[2] = streams.error->get(1);
        if (streams.errorToOutput)
            source[2] = streams.output->get(1);
    }
    const bool keep[3] = {(streams.flags & START_KEEP_IN) != 0, (streams.flags & START_KEEP_OUT) != 0,
                          (streams.flags & START_KEEP_ERR) != 0};
    if (!placeOnStandardStreams(source, keep))
        _exit(kChildFailure);
    closeIfAboveStandard(streams.output->take(1));
    closeIfAboveStandard(streams.error->take(1));
    closeIfAboveStandard(streams.input->take(0));
    closeIfAboveStandard(devNull);
    closeAboveStandardStreamsOnExec();

    errno = 0;
    doExec(arg);
    int error = errno;
    writeAll(streams.failureChannel, reinterpret_cast<const char*>(&error), sizeof error);
    _exit(kChildFailure);
}

int GenExec::reportExecFailure(int channel)
{
    int32_t error = 0;
    size_t received = 0;
    while (received < sizeof error) {
        ssize_t count = readRetrying(channel, reinterpret_cast<char*>(&error) + received, sizeof error - received);
        if (count <= 0)
            break;
        received += count;
    }
    close(channel);
    if (received == 0)
        return 0; // the channel closed at exec: the program runs
    setErrorMessage("can't exec : %s", strerror(received == sizeof error ? error : EIO));
    return -2;
}

char* GenExec::gets(int stream)
{
    int fd = getfd(stream);
    if (fd < 0)
        return nullptr;
    KRAStreamBuffer& buffer = stream == STREAM_OUT ? m_outBuffer : m_errBuffer;
    for (;;) {
        if (char* chunk = buffer.getChunk(false))
            return chunk;
        int room = 0;
        char* write = buffer.getWritePoint(&room);
        if (!write)
            return nullptr;
        ssize_t count = readRetrying(fd, write, room);
        if (count == 0)
            return buffer.getChunk(true);
        if (count < 0) {
            setErrorMessage("can't read from program : %s", strerror(errno));
            return nullptr;
        }
        buffer.addReaded(static_cast<int>(count));
    }
}

char* GenExec::getsWTimeout(int stream, int* seconds)
{
    int fd = getfd(stream);
    if (fd >= 0) {
        pollfd watched = {fd, POLLIN, 0};
        if (pollRetrying(&watched, 1, *seconds * 1000LL) == 0) {
            *seconds = 0;
            return nullptr;
        }
    }
    return gets(stream);
}

int GenExec::puts(const char* text)
{
    return puts(text, static_cast<int>(strlen(text)));
}

int GenExec::puts(const void* data, int length)
{
    if (m_inFd < 0) {
        setErrorMessage("can't write to program : %s", strerror(EBADF));
        return -2;
    }
    // A child that has gone must give an error here, not end the agent with
    // SIGPIPE: the signal is blocked in this thread and a SIGPIPE this write
    // caused is taken off before the mask is restored.
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigpending(&pending);
    bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    bool written = writeAll(m_inFd, static_cast<const char*>(data), length > 0 ? length : 0);
    int error = errno;
    if (!written && error == EPIPE && !pendingBefore) {
        timespec now = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!written) {
        setErrorMessage("can't write to program : %s", strerror(error));
        return -2;
    }
    return 0;
}

void GenExec::adoptReapedStatus()
{
    // The reaper records right after it collects: give it a moment.
    int status = 0;
    bool recorded = KRAReapedChildren::claim(m_child, &status);
    for (int attempt = 0; !recorded && attempt < 5; ++attempt) {
        usleep(1000);
        recorded = KRAReapedChildren::claim(m_child, &status);
    }
    if (!recorded)
        debug(KRA_LOG_WARNING, "child %d was collected elsewhere without its status; taken as status 0",
              static_cast<int>(m_child));
    m_status = status;
}

int GenExec::waitpid(int options)
{
    closefd(m_flags & (STREAM_IN | STREAM_OUT | STREAM_ERR));
    if (m_child <= 0) {
        errno = ECHILD; // never wait for another child of the process
        return -1;
    }
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(m_child, &status, options);
    while (result < 0 && errno == EINTR);
    if (result < 0 && errno == ECHILD) {
        adoptReapedStatus();
        result = m_child;
    } else if (result == m_child) {
        m_status = status;
    }
    if (result == m_child)
        m_child = -1;
    return result;
}

void GenExec::setStatusError() const
{
    std::string text;
    if (WIFEXITED(m_status))
        text = "exit code [" + std::to_string(WEXITSTATUS(m_status)) + "]";
    if (WIFSIGNALED(m_status))
        text += " signaled [" + std::to_string(WTERMSIG(m_status)) + "]";
    if (WCOREDUMP(m_status))
        text += " core dumped";
    setErrorMessage("%s", text.c_str());
}

int GenExec::wait()
{
    if (waitpid(0) < 0) {
        setErrorMessage("waitpid : %s", strerror(errno));
        return -2;
    }
    if (m_status != 0)
        setStatusError();
    return m_status;
}

int GenExec::terminate(int signal)
{
    pid_t child = m_child;
    pid_t waited = waitpid(WNOHANG);
    if (child > 0 && waited == child)
        return m_status; // ended already
    if (kill(signal) != 0) {
        setErrorMessage("can't send kill program : %s", strerror(errno));
        return -2;
    }
    return wait();
}

int GenExec::kill(int signal)
{
    if (m_child <= 0) {
        errno = ESRCH;
        return -1;
    }
    // A reaped child's number may already belong to another process.
    if (KRAReapedChildren::contains(m_child))
        return 0;
    return ::kill(m_child, signal);
}

int GenExec::getfd(int stream) const
{
    if (stream & STREAM_IN)
        return m_inFd;
    if (stream & STREAM_OUT)
        return m_outFd;
    if (stream & STREAM_ERR)
        return m_errFd;
    return -1;
}

void GenExec::setfd(int stream, int fd)
{
    if (stream & STREAM_IN)
        m_inFd = fd;
    if (stream & STREAM_OUT)
        m_outFd = fd;
    if (stream & STREAM_ERR)
        m_errFd = fd;
}

void GenExec::closefd(int stream)
{
    if (stream & STREAM_IN)
        clearHandle(&m_inFd);
    if (stream & STREAM_OUT)
        clearHandle(&m_outFd);
    if (stream & STREAM_ERR)
        clearHandle(&m_errFd);
}

int GenExec::checkfd(int stream, int* ready, timeval* timeout)
{
    pollfd watched[2];
    int bits[2];
    nfds_t count = 0;
    for (int bit : {STREAM_OUT, STREAM_ERR}) {
        int fd = getfd(bit);
        if ((stream & bit) && fd >= 0) {
            watched[count] = {fd, POLLIN, 0};
            bits[count++] = bit;
        }
    }
    *ready = 0;
    if (count == 0) {
        errno = EBADF;
        return -1;
    }
    long long milliseconds = timeout ? timeout->tv_sec * 1000LL + timeout->tv_usec / 1000 : -1;
    int result = pollRetrying(watched, count, milliseconds);
    if (result <= 0)
        return result;
    for (nfds_t i = 0; i < count; ++i)
        if (watched[i].revents)
            *ready |= bits[i];
    return result;
}

void GenExec::setChunkDivider(const char* divider)
{
    m_outBuffer.setChunkDivider(divider);
    m_errBuffer.setChunkDivider(divider);
}

int GenExec::setEnv(const char* const* list)
{
    for (; list && *list; ++list) {
        const char* equals = strchr(*list, '=');
        if (!equals || equals == *list)
            return -1;
        std::string name(*list, equals - *list);
        if (setenv(name.c_str(), equals + 1, 1) != 0)
            return -1;
    }
    return 0;
}

int GenExec::setEnglishEnv()
{
    static const char* const english[] = {"LANG=C", nullptr};
    return setEnv(english);
}

void GenExec::collect(std::string* text, const char* line) const
{
    if (callback && callback->callback(line))
        return;
    if (text->size() < m_limit) {
        *text += line;
        *text += '\n';
    }
}

int GenExec::execWE1(int flags, int stream, const char* const* argv, unsigned limit)
{
    m_limit = limit;
    m_errorText.clear();
    int started = exec(flags, argv, nullptr);
    if (started != 0)
        return started;
    while (const char* line = gets(stream))
        collect(&m_errorText, line);
    int status = wait();
    if (status > 0 && !m_errorText.empty())
        setErrorMessage("%s", m_errorText.c_str());
    return status;
}

int GenExec::execWithError(const char* const* argv, int flags, unsigned limit)
{
    return execWE1(flags | STREAM_OUT | START_ERR_TO_OUT, STREAM_OUT, argv, limit);
}

int GenExec::execWithOnlyError(const char* const* argv, int flags, unsigned limit)
{
    return execWE1(flags | STREAM_ERR, STREAM_ERR, argv, limit);
}

int GenExec::execComplexBegin(const char* const* argv, int flags, unsigned limit)
{
    m_limit = limit;
    m_collectFlags = flags | STREAM_ERR;
    m_errorText.clear();
    return exec(m_collectFlags, argv, nullptr);
}

int GenExec::execComplexGet()
{
    while (m_collectFlags & (STREAM_IN | STREAM_OUT | STREAM_ERR)) {
        // Lines already in the buffers count before the descriptors: a read
        // may have brought several, and the descriptor then shows nothing new.
        if ((m_collectFlags & STREAM_ERR) && m_errBuffer.hasChunk()) {
            collect(&m_errorText, m_errBuffer.getChunk(false));
            continue;
        }
        if ((m_collectFlags & STREAM_OUT) && m_outBuffer.hasChunk())
            return 1;
        int ready = 0;
        if (checkfd(m_collectFlags, &ready, nullptr) <= 0 || ready == 0)
            return -1;
        if (ready & STREAM_ERR) {
            const char* line = gets(STREAM_ERR);
            if (!line) {
                m_collectFlags &= ~STREAM_ERR;
                continue;
            }
            collect(&m_errorText, line);
        }
        if (ready & STREAM_OUT)
            return 1;
    }
    return 0;
}

int GenExec::execComplexEnd()
{
    m_collectFlags &= STREAM_ERR;
    execComplexGet();
    int result = wait();
    if (result != 0 && !m_errorText.empty())
        setErrorMessage("%s", m_errorText.c_str());
    return result;
}

int GenExec::execWithOutputError(const char* const* argv, int flags, unsigned limit)
{
    m_outputText.clear();
    int started = execComplexBegin(argv, flags | STREAM_OUT, limit);
    if (started != 0)
        return started;
    while (execComplexGet() != 0) {
        const char* line = gets(STREAM_OUT);
        if (!line)
            break;
        collect(&m_outputText, line);
    }
    return execComplexEnd();
}

int GenExec::execf(const char* const* argv)
{
    if (exec(argv) != 0)
        return -2;
    return wait();
}

const std::string& GenExec::getOutput(int stream) const
{
    return stream == STREAM_OUT ? m_outputText : m_errorText;
}
