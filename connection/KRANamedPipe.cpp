/*
 * Connects a client stream socket to the path a listener has bound, and attaches it as both ends
 * of the pipe. makeSocketAddress() checks the path and builds the address, and connect() opens a
 * close-on-exec socket, connects it and passes it to attach(). A connect() interrupted by a signal
 * is completed by waiting for its outcome instead of being called again.
 */
#include "connection/KRANamedPipe.h"

#include "connection/internal/SocketPaths.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Completes a connect() that a signal interrupted: the connection goes on in
// the background; wait for it and read its outcome.
int finishInterruptedConnect(int fd)
{
    struct pollfd entry = {fd, POLLOUT, 0};
    int ready;
    do {
        // A timeout of -1 waits as long as the connection takes; a signal during the wait only
        // restarts it.
        ready = poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof(error);
    // SO_ERROR holds the result of the connection that went on in the background; non-zero means
    // it failed.
    if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error == 0 ? 0 : -1;
}

} // namespace

bool KRANamedPipe::makeSocketAddress(const std::string& path, struct sockaddr_un* out)
{
    if (path.empty() || !kraconnection_socket::pathFits(path, kMaxPathLength) ||
        path.find('\0') != std::string::npos)
        return false;
    memset(out, 0, sizeof(*out));
    out->sun_family = AF_UNIX;
    // The size plus one also copies the terminating NUL into sun_path.
    memcpy(out->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int KRANamedPipe::connect(KRAAddress& address)
{
    KRANamedPipeAddress* named = dynamic_cast<KRANamedPipeAddress*>(&address);
    if (!named)
        return -1;
    // The address is kept before it is checked, so getAddress() gives the tried path even when
    // connecting fails.
    m_address = *named;
    struct sockaddr_un socketAddress;
    if (!makeSocketAddress(m_address.path, &socketAddress))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result =
        ::connect(fd, reinterpret_cast<struct sockaddr*>(&socketAddress), sizeof(socketAddress));
    // A second connect() on the same socket would not restart the attempt, so the one under way is
    // waited for.
    if (result != 0 && errno == EINTR)
        result = finishInterruptedConnect(fd);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return attach(fd, fd);
}

int KRANamedPipeAnonymous::connect(KRAAddress& address)
{
    // Any non-zero result of the base connect, including one from attach(), becomes -1.
    return KRANamedPipe::connect(address) == 0 ? 0 : -1;
}
