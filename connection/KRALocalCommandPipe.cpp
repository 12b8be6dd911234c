/*
 * Starts a program as a child process joined to this pipe through a socket pair, and ties the
 * child's end to the pipe's close. start() spawns the program on the child's end of the pair, then
 * attaches the parent's end as both read and write descriptor. close() ends the child, records its
 * wait status and closes the pipe, while releaseChild() hands the child to the caller instead. The
 * child fields change under m_childLock, and m_closing marks that a close() has taken the child
 * over, so neither releaseChild() nor the destructor touches it again.
 */
#include "connection/KRALocalCommandPipe.h"

#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "connection/KRALocalCommandAddress.h"
#include "connection/internal/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

KRALocalCommandPipe::~KRALocalCommandPipe()
{
    // A pipe released without being closed (an event-loop pipe that was
    // never registered) must not leave its program running.
    if (m_child > 0 && !m_closing) {
        int status;
        ChildProcess::end(m_child, kEndGrace, &status);
    }
}

int KRALocalCommandPipe::connect(KRAAddress& address)
{
    KRALocalCommandAddress* command = dynamic_cast<KRALocalCommandAddress*>(&address);
    if (!command) {
        setErrorMessage("a local-command pipe needs a local-command address");
        return -1;
    }
    return start(*command, std::vector<std::string>());
}

int KRALocalCommandPipe::start(KRALocalCommandAddress& address,
                               const std::vector<std::string>& overrides)
{
    if (isConnected()) {
        setErrorMessage("the pipe is already connected");
        return -1;
    }
    std::vector<std::string> argv;
    if (address.getArguments("", argv) != 0)
        return -1;
    std::vector<std::string> environment = ChildProcess::environmentWith(overrides);

    int parentEnd = -1;
    int childEnd = -1;
    if (createPipes(parentEnd, childEnd, false) != 0) {
        setErrorMessage("cannot create the socket pair for %s", argv[0].c_str());
        return -1;
    }
    debug(KRA_LOG_DEBUG, "starting %s", address.getCommand("").c_str());
    ChildProcess::Setup setup;
    setup.stdioFd = childEnd;
    setup.nullStderr = true;
    setup.newSession = true;
    setup.dropSetuid = true;
    pid_t pid = ChildProcess::spawn(argv, environment, setup);
    ::close(childEnd);
    if (pid < 0) {
        ::close(parentEnd);
        setErrorMessage("cannot start %s", argv[0].c_str());
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(m_childLock);
        m_child = pid;
        m_exitStatus = 0;
        m_closing = false;
        m_ended = false;
    }
    // One socket carries both directions, so the same descriptor is both the read end and the
    // write end.
    attach(parentEnd, parentEnd);
    return 0;
}

int KRALocalCommandPipe::close(int code)
{
    pid_t child;
    {
        std::lock_guard<std::mutex> guard(m_childLock);
        // m_closing is set under the lock, so only the first close() ends the child; any later or
        // concurrent call returns 0 at once.
        if (!isConnected() || m_closing)
            return 0;
        m_closing = true;
        child = m_child;
    }
    int status = 0;
    // For example, close(-1) after the program exited with status 3 aborts the handlers with code
    // 3; close(0) keeps 0, and a child killed by a signal leaves -1.
    if (child > 0 && ChildProcess::end(child, kEndGrace, &status) == 0 && code == -1 &&
        WIFEXITED(status))
        code = WEXITSTATUS(status);
    {
        std::lock_guard<std::mutex> guard(m_childLock);
        m_child = 0;
        m_exitStatus = status;
        m_ended = true;
    }
    return KRAIOPipe::close(code);
}

pid_t KRALocalCommandPipe::releaseChild()
{
    std::lock_guard<std::mutex> guard(m_childLock);
    // After a close() has taken the child, it is not handed out too, so two parties never both
    // wait for it.
    if (m_closing)
        return 0;
    pid_t child = m_child;
    m_child = 0;
    return child;
}

int KRALocalCommandPipe::getExitCode(int* status)
{
    std::lock_guard<std::mutex> guard(m_childLock);
    // status must not be null once the pipe has ended.
    if (!m_ended)
        return -1;
    *status = m_exitStatus;
    return 0;
}
