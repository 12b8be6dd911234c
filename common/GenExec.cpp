/*
 * Runs a program, or the derived class's doExec, in a child process and talks to it over pipes.
 * Each start builds a StartRequest that opens the pipes its flags ask for and turns them into a
 * KRAChildRequest for KRAChildLauncher. adoptChild then keeps the parent's pipe ends in m_inFd,
 * m_outFd and m_errFd. gets reads divider-split chunks through the two KRAStreamBuffers, and puts
 * writes the child's input. waitpid, wait, terminate and endChild close those ends and collect the
 * status. The execWith helpers chain a start, reading and waiting, collecting error or output text
 * up to m_limit bytes unless the static callback takes a line.
 */
#include "common/GenExec.h"

#include "common/ErrorMessage.h"
#include "common/FileDescriptors.h"
#include "common/Logger.h"
#include "common/StdPipe.h"
#include "common/internal/ChildCommand.h"
#include "common/internal/ChildLauncher.h"

#include <poll.h>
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

// The exit status the child ends with when what it was to run could not start, as shells use for a
// command that cannot be run.
const int kChildFailure = 127;

// Milliseconds left until deadline on the monotonic clock, at least 0.
int millisecondsLeft(const timespec& deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Signed arithmetic absorbs a negative nanosecond difference: with a deadline of 10.2 s and a
    // current time of 9.9 s, 1000 - 700 gives 300 ms.
    long long left =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    // Clamped to 0 once the deadline has passed, and to the largest int poll accepts.
    return static_cast<int>(std::max(0LL, std::min(left, 0x7fffffffLL)));
}

timespec deadlineAfter(long long milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000;
    // Carries whole seconds: 0.9 s plus 1500 ms gives 1 s and 1.4e9 ns, normalized to 2 s and
    // 0.4e9 ns.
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
    // A negative timeout still builds a deadline, but it is never used, since poll then waits with
    // -1.
    timespec deadline = deadlineAfter(std::max(0LL, timeout));
    for (;;) {
        // Each retry waits only for the time left, so repeated signals cannot stretch the timeout.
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
        // Partial writes advance the pointer and the loop goes on.
        length -= written;
    }
    return true;
}

// The entries setEnv would put into the environment: it stops at the first
// that is not "NAME=value".
std::vector<std::string> variablesOf(const char* const* list)
{
    std::vector<std::string> variables;
    for (; list && *list; ++list) {
        const char* equals = strchr(*list, '=');
        // A missing '=' or an empty name stops the list here, as setEnv does.
        if (!equals || equals == *list)
            break;
        variables.push_back(*list);
    }
    return variables;
}

} // namespace

// One start: what it runs, a prepared program or doExec(arg) of the derived
// class, and what the child's request points to, which lives until the
// start is over: the pipes its flags ask for and the note of a failed exec.
struct GenExec::StartRequest {
    StartRequest(GenExec* runner, int startFlags, KRAChildCommand* program, void* argument)
        : owner(runner), flags(startFlags), command(program), arg(argument)
    {}
    StartRequest(const StartRequest&) = delete;
    StartRequest& operator=(const StartRequest&) = delete;

    bool storedFds() const { return (flags & START_STORED_FDS) != 0; }
    bool detached() const { return (flags & START_DETACHED) != 0; }
    bool errorToOutput() const
    {
        // Merging needs an output pipe to share, and stored descriptors are the caller's own
        // choice.
        return (flags & START_ERR_TO_OUT) && (flags & STREAM_OUT) && !storedFds();
    }

    int openPipes();
    KRAChildRequest childRequest();

    GenExec* owner;
    int flags;
    KRAChildCommand* command;
    void* arg;
    StdPipe input, output, error;
    std::string failureNote;
};

// The pipes the flags ask for: 0, or -1 with errno set. Nobody reads the
// pipes of a detached child: the streams that asked for one go to
// /dev/null, so the tool neither blocks nor dies writing.
int GenExec::StartRequest::openPipes()
{
    // Stored descriptors replace pipes, and a detached child's streams end at /dev/null.
    if (storedFds() || detached())
        return 0;
    if (((flags & STREAM_OUT) && output.pipe() != 0) ||
        ((flags & STREAM_IN) && input.pipe() != 0) ||
        ((flags & STREAM_ERR) && !errorToOutput() && error.pipe() != 0))
        return -1;
    return 0;
}

// What the launcher gets. Each standard stream is a stored descriptor, a
// pipe end, the inherited stream or /dev/null. The child calls doExec, or
// runs the prepared program and says on its standard error what kept it
// from running.
KRAChildRequest GenExec::StartRequest::childRequest()
{
    KRAChildRequest request;
    if (storedFds()) {
        if (flags & STREAM_IN)
            request.stdio[0] = owner->m_inFd;
        if (flags & STREAM_OUT)
            request.stdio[1] = owner->m_outFd;
        if (flags & STREAM_ERR)
            request.stdio[2] = owner->m_errFd;
    } else {
        request.stdio[0] = input.get(0);
        request.stdio[1] = output.get(1);
        // When merged, the child's standard error gets the same write end as its output.
        request.stdio[2] = errorToOutput() ? output.get(1) : error.get(1);
    }
    const int keep[3] = {START_KEEP_IN, START_KEEP_OUT, START_KEEP_ERR};
    for (int stream = 0; stream < 3; ++stream) {
        // Keep flags override everything; any stream still without a descriptor (negative) goes to
        // /dev/null.
        if (flags & keep[stream])
            request.stdio[stream] = KRAChildRequest::kInherit;
        else if (request.stdio[stream] < 0)
            request.stdio[stream] = KRAChildRequest::kDevNull;
    }
    // The child closes the parent's ends. If it kept the write end of its own input pipe, its
    // reads would never see end of input.
    request.closeInChild = {output.get(0), error.get(0), input.get(1)};
    request.keepOpen = owner->m_keepOpen;
    request.newSession = detached();
    // For an attached child the launcher waits to learn whether exec succeeded and reports the
    // error in execError; a detached child is not awaited.
    request.awaitExec = !detached();
    request.failureStatus = kChildFailure;

    if (command) {
        request.command = command;
        if (!command->arguments().empty()) {
            // The note is kept in the request object so that the pointer handed over stays valid
            // until the start is over.
            failureNote = "Can't execute " + command->arguments()[0] + ": ";
            request.failureNote = failureNote.c_str();
        }
    } else {
        // A lambda without captures converts to a plain function pointer; the StartRequest goes
        // along as its context.
        request.action = [](void* context) {
            StartRequest* start = static_cast<StartRequest*>(context);
            return start->owner->doExec(start->arg);
        };
        request.context = this;
    }
    return request;
}

GenExec::GenExec(int capacity)
    : m_outBuffer(capacity, KRAStreamBuffer::defaultChunkDivider),
      m_errBuffer(capacity, KRAStreamBuffer::defaultChunkDivider)
{}

GenExec::~GenExec()
{
    // A child still recorded is ended, closing the pipe ends first.
    if (m_child > 0)
        endChild();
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
    StartRequest start(this, flags, nullptr, arg);
    return startChild(start);
}

int GenExec::execProgram(int flags, const char* const* argv, const char* const* env)
{
    // Only the leading NAME=value entries of env reach the child's environment.
    KRAChildCommand command(KRAChildCommand::listOf(argv),
                            KRAChildCommand::environmentWith(variablesOf(env)));
    StartRequest start(this, flags, &command, nullptr);
    return startChild(start);
}

int GenExec::startChild(StartRequest& start)
{
    // The flags are kept so that waitpid and endChild know which stream ends to close.
    m_flags = start.flags;
    m_outBuffer.clear();
    m_errBuffer.clear();
    if (start.openPipes() != 0) {
        setErrorMessage("create pipe to child : %s", strerror(errno));
        return -2;
    }
    int execError = 0;
    pid_t pid = KRAChildLauncher::start(start.childRequest(), &execError);
    // The launcher could not create its channel to the child, which is reported like a failed
    // pipe.
    if (pid == KRAChildLauncher::kNoChannel) {
        setErrorMessage("create pipe to child : %s", strerror(errno));
        return -2;
    }
    if (pid < 0) {
        setErrorMessage("can't fork : %s", strerror(errno));
        return -2;
    }
    // The child is adopted even after a failed exec, so that it is still waited for.
    adoptChild(start, pid);
    if (!start.detached() && execError != 0) {
        // The child, which ends with status 127, stays recorded.
        setErrorMessage("can't exec : %s", strerror(execError));
        return -2;
    }
    return 0;
}

void GenExec::adoptChild(StartRequest& start, pid_t pid)
{
    // Stored descriptors passed to the child are forgotten here without being closed.
    if (start.storedFds())
        m_inFd = m_outFd = m_errFd = -1; // the stored descriptors stay the caller's
    // A detached child is never waited for through this runner.
    m_child = start.detached() ? -1 : pid;
    if (start.storedFds() || start.detached())
        return;
    // Ends left from an earlier start are closed before the new ones are taken.
    clearHandle(&m_inFd);
    clearHandle(&m_outFd);
    clearHandle(&m_errFd);
    // The parent keeps the read end (0) of output and error and the write end (1) of input.
    m_outFd = start.output.take(0);
    m_inFd = start.input.take(1);
    m_errFd = start.error.take(0);
}

char* GenExec::gets(int stream)
{
    int fd = getfd(stream);
    if (fd < 0)
        return nullptr;
    KRAStreamBuffer& buffer = stream == STREAM_OUT ? m_outBuffer : m_errBuffer;
    for (;;) {
        // A chunk already buffered is returned before anything more is read.
        if (char* chunk = buffer.getChunk(false))
            return chunk;
        int room = 0;
        char* write = buffer.getWritePoint(&room);
        if (!write)
            return nullptr;
        ssize_t count = readRetrying(fd, write, room);
        // At end of input, getChunk(true) is asked for whatever the buffer still holds as the last
        // chunk.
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
        // A poll result of 0 means time ran out: *seconds becomes 0 to tell the caller, and
        // nothing is read. Ready input or a poll error goes on to gets.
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
    // A SIGPIPE already pending belongs to something else and must not be consumed.
    bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    bool written = writeAll(m_inFd, static_cast<const char*>(data), length > 0 ? length : 0);
    int error = errno;
    if (!written && error == EPIPE && !pendingBefore) {
        timespec now = {0, 0};
        // A zero timeout removes this write's pending SIGPIPE without waiting; only EINTR repeats
        // the call.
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

int GenExec::waitpid(int options)
{
    // The runner's ends are closed before waiting, so a child reading its input sees end of input
    // rather than blocking.
    closefd(m_flags & (STREAM_IN | STREAM_OUT | STREAM_ERR));
    if (m_child <= 0) {
        errno = ECHILD; // never wait for another child of the process
        return -1;
    }
    int status = 0;
    // WNOHANG maps to a zero wait time; otherwise the launcher waits without limit.
    int result = KRAChildLauncher::wait(m_child, (options & WNOHANG) ? 0 : -1, &status);
    if (result == KRAChildLauncher::kRunning)
        return 0;
    if (result == KRAChildLauncher::kFailed)
        return -1;
    // Ended, or collected elsewhere with its status lost (taken as 0).
    pid_t child = m_child;
    m_status = status;
    m_child = -1;
    return child;
}

void GenExec::endChild()
{
    // A child blocked writing to a full pipe ends on SIGPIPE once the
    // runner's ends are closed.
    closefd(m_flags & (STREAM_IN | STREAM_OUT | STREAM_ERR));
    int status = 0;
    // SIGTERM goes first; SIGKILL follows if the child is still running after the grace period.
    int result = KRAChildLauncher::end(m_child, {SIGTERM, SIGKILL},
                                       KRAChildLauncher::kEndGraceMilliseconds, &status);
    if (result == KRAChildLauncher::kRunning) {
        debug(KRA_LOG_WARNING, "child %d did not end on signals 15 and 9; left running",
              static_cast<int>(m_child));
    } else if (result != KRAChildLauncher::kFailed) {
        m_status = status;
        if (m_status != 0)
            setStatusError();
    }
    m_child = -1;
}

void GenExec::setStatusError() const
{
    std::string text;
    // For example, exit code 2 gives "exit code [2]", and a child killed by signal 9 gives "
    // signaled [9]".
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
    // Blocks until the child ends. The raw wait status is returned, so where the exit code sits in
    // the second byte, as on Linux, exit code 1 comes back as 256.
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
    // A child that has already ended is collected here, and its status is returned without sending
    // a signal.
    pid_t waited = waitpid(WNOHANG);
    if (child > 0 && waited == child)
        return m_status; // ended already
    // This is the member kill, which signals only the recorded child.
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
    return KRAChildLauncher::signal(m_child, signal);
}

int GenExec::getfd(int stream) const
{
    // With several bits set, the first of IN, OUT and ERR decides.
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
    // Only the two readable streams are watched; STREAM_IN in the mask is ignored.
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
    // The timeval is rounded down to milliseconds; a null timeout waits without limit.
    long long milliseconds = timeout ? timeout->tv_sec * 1000LL + timeout->tv_usec / 1000 : -1;
    int result = pollRetrying(watched, count, milliseconds);
    // On a timeout (0) or an error (-1), *ready stays 0.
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
        // Overwrites the current process environment, which later children inherit. Entries before
        // a malformed one stay set.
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
    // A callback returning true takes the line, and it is not stored.
    if (callback && callback->callback(line))
        return;
    // The limit is tested before appending, so the text can exceed it by one line: at 8 of 10
    // bytes, a 20-byte line still goes in.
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
    // Only a non-zero status gets the collected text as its message; -2 keeps the message wait
    // set.
    if (status > 0 && !m_errorText.empty())
        setErrorMessage("%s", m_errorText.c_str());
    return status;
}

int GenExec::execWithError(const char* const* argv, int flags, unsigned limit)
{
    // Standard error shares the output pipe, so both are collected as one text.
    return execWE1(flags | STREAM_OUT | START_ERR_TO_OUT, STREAM_OUT, argv, limit);
}

int GenExec::execWithOnlyError(const char* const* argv, int flags, unsigned limit)
{
    return execWE1(flags | STREAM_ERR, STREAM_ERR, argv, limit);
}

int GenExec::execComplexBegin(const char* const* argv, int flags, unsigned limit)
{
    m_limit = limit;
    // Standard error is always added, so its text is collected while the caller reads output.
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
        // Waits without a time limit; -1 also when neither stream has a descriptor left.
        if (checkfd(m_collectFlags, &ready, nullptr) <= 0 || ready == 0)
            return -1;
        if (ready & STREAM_ERR) {
            const char* line = gets(STREAM_ERR);
            if (!line) {
                // Error output has ended: the loop keeps watching standard output alone.
                m_collectFlags &= ~STREAM_ERR;
                continue;
            }
            collect(&m_errorText, line);
        }
        // 1 means output is ready for the caller's gets(STREAM_OUT).
        if (ready & STREAM_OUT)
            return 1;
    }
    // 0 once no stream bits remain.
    return 0;
}

int GenExec::execComplexEnd()
{
    // Only standard error is drained to its end before waiting.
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
    // Each ready signal from execComplexGet is followed by one output chunk.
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
    // Any stream other than STREAM_OUT gives the error text.
    return stream == STREAM_OUT ? m_outputText : m_errorText;
}
