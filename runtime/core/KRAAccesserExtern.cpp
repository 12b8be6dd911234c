#include "runtime/core/KRAAccesserExtern.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/FileDescriptors.h"
#include "common/Logger.h"
#include "common/internal/ChildCommand.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRAIOPipe.h"
#include "msg/KRAMessage.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/core/KRATransport.h"
#include "runtime/internal/PluginPaths.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// A program inside the agent's variable directory (every plug-in's) is run
// only while nobody but root can have replaced it since it was loaded.
bool trustedProgram(const char* program)
{
    const std::string base = getAgentVarPath("");
    const std::string path = program;
    if (path.compare(0, base.size(), base) != 0)
        return true;
    std::string reason;
    if (kra_plugins::isTrusted(base, path, &reason))
        return true;
    setErrorMessage("Can't execute \"%s\" : %s", program, reason.c_str());
    return false;
}

} // namespace

KRAAccesserExtern::KRAAccesserExtern(KRAOperator* director, KRAOpFactory* factory, int pool,
                                     int heavyPool, int urgentPool, const char* const* argv)
    : KRAAccesserPool(director, factory, pool, urgentPool, heavyPool), m_argv(argv)
{}

KRAAccesserExtern::~KRAAccesserExtern()
{}

pid_t KRAAccesserExtern::createProcess(const char* const* argv, int& fd)
{
    fd = -1;
    if (!argv || !argv[0] || !*argv[0]) {
        setErrorMessage("no program to start");
        return -1;
    }
    // Never a PATH search: the program is the file named, nothing else.
    if (argv[0][0] != '/') {
        setErrorMessage("Can't execute \"%s\" : %s", argv[0], "not an absolute path");
        return -1;
    }
    if (!trustedProgram(argv[0]))
        return -1;
    int parentEnd = -1;
    int childEnd = -1;
    if (KRAIOPipe::createPipes(parentEnd, childEnd, false) != 0)
        return -1;
    KRAChildCommand command(KRAChildCommand::listOf(argv), KRAChildCommand::environmentWith({}));
    KRAChildRequest request;
    request.command = &command;
    request.stdio[0] = childEnd;
    request.stdio[1] = childEnd;
    request.stdio[2] = KRAChildRequest::kInherit;
    request.closeInChild = {parentEnd};
    // Its own group: a time-out ends the program with whatever it started.
    request.newSession = true;
    request.awaitExec = true;
    request.failureStatus = 1;
    int execError = 0;
    pid_t pid = KRAChildLauncher::start(request, &execError);
    const int cause = errno;
    ::close(childEnd);
    if (pid <= 0) {
        ::close(parentEnd);
        setErrorMessage("Can't execute \"%s\" : %s", argv[0], strerror(cause));
        return -1;
    }
    // The child has ended; the pool sees its end on the socket at once and
    // answers the waiting request, as for any process that goes.
    if (execError != 0)
        debug(KRA_LOG_ERROR, "Can not exec: %s [%d]\n", strerror(execError), execError);
    fd = parentEnd;
    return pid;
}

KRATransport* KRAAccesserExtern::opStart()
{
    int fd = -1;
    pid_t pid = createProcess(m_argv, fd);
    if (pid < 0) {
        debug(KRA_LOG_ERROR, "%s: %s\n", getID(), getErrorMessage());
        return nullptr;
    }
    // A program that does not take its configuration in time is ended with
    // its group; the pool sees its end at once, as for any process that goes.
    if (!sendConfiguration(fd)) {
        debug(KRA_LOG_ERROR, "%s: the program did not take its configuration\n", getID());
        (void)::kill(-pid, SIGKILL);
    }
    KRATransport* transport = new KRATransport(fd, this);
    transport->setPid(pid);
    return transport;
}

// The configuration in the form a fresh pipe writes, within a bounded time:
// a program that does not read would otherwise hold the director's loop.
bool KRAAccesserExtern::sendConfiguration(int fd)
{
    KRAMessage* configuration = m_owner ? m_owner->getConfiguration() : nullptr;
    if (!configuration)
        return true;
    KRAMessage* copy = configuration->copy();
    if (!copy)
        return false;
    auto_destroy<KRAIOPipe> pipe(new KRAIOPipe);
    pipe->setMessageType(true);
    pipe->attach(fd, fd);
    if (pipe->post(copy, nullptr, nullptr, false) != 0) {
        copy->destroy();
        pipe->detach();
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kConfigWriteSeconds);
    int rc = 0;
    for (;;) {
        rc = pipe->write(false);
        if (rc == 0 && !pipe->getWriteBuffer())
            break;
        if (rc == -1)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            rc = -1;
            break;
        }
        if (rc == -2) {
            struct pollfd watch = {fd, POLLOUT, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                rc = -1;
                break;
            }
        }
    }
    pipe->detach();
    return rc == 0;
}
