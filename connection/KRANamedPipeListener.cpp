#include "connection/KRANamedPipeListener.h"

#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRANamedPipe.h"
#include "connection/internal/SocketPaths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace {

const struct ucred kUnknownPeer = {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};

} // namespace

void KRANamedPipeListener::ResumeTimer::timeoutEvent(long lateness, unsigned int missed)
{
    (void)lateness;
    (void)missed;
    if (m_owner->m_pauseArmed.exchange(false) && m_owner->m_loop && m_owner->m_fd >= 0)
        m_owner->m_loop->addReader(m_owner->m_fd);
}

KRANamedPipeListener::KRANamedPipeListener() : m_peer(kUnknownPeer), m_resumeTimer(this)
{}

KRANamedPipeListener::~KRANamedPipeListener()
{
    if (m_loop) {
        m_loop->delHandler(&m_resumeTimer);
        if (m_fd >= 0 && m_loop->getHandler(m_fd) == this)
            m_loop->delHandler(m_fd);
        m_loop->destroy();
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void KRANamedPipeListener::setSocketMode(mode_t mode)
{
    m_mode = mode;
    m_hasMode = true;
}

void KRANamedPipeListener::setLoop(KRAEventLoop* loop)
{
    if (loop == m_loop)
        return;
    if (m_loop) {
        m_loop->delHandler(&m_resumeTimer);
        m_pauseArmed = false;
        m_loop->destroy();
    }
    m_loop = loop->copy();
}

// A bound, close-on-exec socket for path, or -1.
int KRANamedPipeListener::createSocket(const std::string& path)
{
    struct sockaddr_un address;
    if (!kraconnection_socket::pathFits(path, kMaxPathLength) ||
        !KRANamedPipe::makeSocketAddress(path, &address))
        return -1;
    // Non-blocking: every readable event accepts until the backlog is empty.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    signal(SIGPIPE, SIG_IGN);
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            debug(KRA_LOG_ERROR, "listener: %s exists and is not a socket; left alone",
                  path.c_str());
            ::close(fd);
            return -1;
        }
        unlink(path.c_str()); // a stale socket of an earlier listener
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        debug(KRA_LOG_ERROR, "listener: cannot bind %s (error %d)", path.c_str(), errno);
        ::close(fd);
        return -1;
    }
    // Never follows a link: the file just bound is a socket, anything else
    // at the path now was put there by someone else.
    if (m_hasMode && fchmodat(AT_FDCWD, path.c_str(), m_mode, AT_SYMLINK_NOFOLLOW) != 0) {
        debug(KRA_LOG_ERROR, "listener: cannot set the mode of %s (error %d)", path.c_str(), errno);
        ::close(fd);
        unlink(path.c_str());
        return -1;
    }
    return fd;
}

int KRANamedPipeListener::startListening(KRAEventLoop* loop)
{
    int fd = createSocket(m_address.path);
    if (fd < 0)
        return -1;
    // Stored before the loop can see the descriptor: its first event reads it.
    m_fd = fd;
    bool registered = ::listen(fd, kBacklog) == 0 && loop->addHandler(fd, this) == 0 &&
                      loop->getHandler(fd) == this;
    if (registered && loop->addReader(fd) == 0)
        return 0;
    if (registered)
        loop->delHandler(fd);
    m_fd = -1;
    debug(KRA_LOG_ERROR, "listener: cannot listen on %s through the event loop",
          m_address.path.c_str());
    ::close(fd);
    unlink(m_address.path.c_str());
    return -1;
}

int KRANamedPipeListener::listen(KRANamedPipeAddress address, KRAEventLoop* loop)
{
    if (!address.path.empty())
        m_address = address;
    if (loop)
        setLoop(loop);
    if (!address.path.empty() && loop) {
        if (m_fd >= 0)
            return -1; // listening already
        return startListening(loop);
    }
    if (m_fd < 0 || !m_loop)
        return -1;
    cancelPause();
    return m_loop->addReader(m_fd);
}

void KRANamedPipeListener::pauseForDescriptors()
{
    if (m_pauseArmed.exchange(true))
        return;
    debug(KRA_LOG_WARNING, "listener %s: out of descriptors; accepting again in %u s",
          m_address.path.c_str(), kDescriptorPause);
    m_loop->delReader(m_fd);
    m_resumeTimer.once = true;
    m_resumeTimer.set(kDescriptorPause, 0);
    m_loop->addHandler(&m_resumeTimer);
}

void KRANamedPipeListener::cancelPause()
{
    if (m_pauseArmed.exchange(false))
        m_loop->delHandler(&m_resumeTimer);
}

// Accepts until the backlog is empty, at most kAcceptsPerTurn clients, so
// that one busy listener leaves the loop's other handlers their turn.
int KRANamedPipeListener::readEvent(int fd)
{
    (void)fd;
    for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
        if (m_fd < 0 || !m_loop)
            return 0;
        // Accepted sockets block, as the owners expect; only the listening
        // socket does not.
        int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE)
                pauseForDescriptors();
            return 0; // empty backlog, or anything else: keep listening
        }
        socklen_t length = sizeof(m_peer);
        if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &m_peer, &length) != 0)
            m_peer = kUnknownPeer;
        m_handing = client;
        int result = newClient(client);
        m_handing = -1;
        m_peer = kUnknownPeer;
        if (result != 0) {
            m_loop->delReader(m_fd); // paused until listen() with an empty address
            return result;
        }
    }
    return 0;
}

int KRANamedPipeListener::writeEvent(int fd)
{
    (void)fd;
    return 0;
}
