/*
 * Implements the operator's end of the raw stream hand-over and the address it connects to.
 * connect() turns the client's name into its stream socket path, connects a control pipe there and
 * takes three descriptors through receiveHandles(); sendHandles() is the sending side, used by the
 * client's connection process. The error descriptor is kept apart from the base's read and write
 * pair and is closed only when it is neither of them.
 */
#include "runtime/clientconn/KRAStreamPipe.h"

#include "common/AgentPaths.h"
#include "common/FileDescriptors.h"
#include "connection/KRANamedPipe.h"
#include "runtime/clientconn/KRAStreamPipeAddress.h"

#include <unistd.h>

std::string KRAStreamPipeAddress::getPath() const
{
    std::string path;
    // An empty path marks failure; connect() refuses it.
    if (getStreamSocketPath(m_name, &path) != 0)
        return std::string();
    return path;
}

KRAStreamPipe::KRAStreamPipe()
{}

KRAStreamPipe::~KRAStreamPipe()
{
    closeErrorHandle();
    if (m_control)
        m_control->destroy();
}

// The error descriptor may be one of the other two (attach() makes it so);
// those are the base's to close.
void KRAStreamPipe::closeErrorHandle()
{
    int fd = m_errorFd;
    m_errorFd = -1;
    if (fd >= 0 && fd != getReadHandle() && fd != getWriteHandle())
        ::close(fd);
}

int KRAStreamPipe::attach(int readFd, int writeFd)
{
    int result = KRAIOPipe::attach(readFd, writeFd);
    // receiveHandles() replaces this with the third descriptor it receives.
    m_errorFd = writeFd;
    return result;
}

void KRAStreamPipe::detach()
{
    KRAIOPipe::detach();
    m_errorFd = -1;
}

int KRAStreamPipe::detachErrorHandle()
{
    int fd = m_errorFd;
    m_errorFd = -1;
    return fd;
}

int KRAStreamPipe::sendHandles(KRAIOPipe* control)
{
    // A missing control pipe, or one with no socket, fails before any descriptor is sent.
    int socket = control ? control->getReadHandle() : -1;
    if (socket < 0)
        return -1;
    for (int fd : {getReadHandle(), getWriteHandle(), m_errorFd}) {
        if (writeFD(socket, fd) != 0)
            return -1;
    }
    return 0;
}

int KRAStreamPipe::receiveHandles(KRAIOPipe* control)
{
    int socket = control ? control->getReadHandle() : -1;
    int fds[3] = {-1, -1, -1};
    int received = 0;
    // Stops at the first failed read or negative descriptor, so fds holds only what arrived and a
    // partial set can be closed.
    while (socket >= 0 && received < 3 && readFD(socket, &fds[received]) == 0 && fds[received] >= 0)
        ++received;
    if (received < 3) {
        for (int i = 0; i < received; ++i)
            ::close(fds[i]);
        return -1;
    }
    attach(fds[0], fds[1]);
    attachErrorHandle(fds[2]);
    return 0;
}

int KRAStreamPipe::connect(KRAAddress& address)
{
    KRAStreamPipeAddress* stream = dynamic_cast<KRAStreamPipeAddress*>(&address);
    if (!stream)
        return -1;
    // The name is kept even when the connection below fails.
    m_name = stream->getName();
    std::string path = stream->getPath();
    if (path.empty())
        return -1;
    KRANamedPipe* control = new KRANamedPipe();
    KRANamedPipeAddress socket(path);
    if (control->connect(socket) != 0 || receiveHandles(control) != 0) {
        control->destroy();
        return -1;
    }
    // Only a successful connect replaces the previous control pipe.
    if (m_control)
        m_control->destroy();
    m_control = control;
    return 0;
}

int KRAStreamPipe::close(int code)
{
    if (!isConnected())
        return 0;
    // Told apart before the base closes: a failed close forgets its numbers.
    int error = detachErrorHandle();
    bool own = error >= 0 && error != getReadHandle() && error != getWriteHandle();
    int result = KRAIOPipe::close(code);
    if (own)
        ::close(error);
    if (m_control) {
        // readResult ends the connection when the resume flag is 0 or the status is not 0; here
        // the status 1 decides it.
        const int32_t record[2] = {kCloseResume, kCloseStatus};
        Write(m_control->getWriteHandle(), record, sizeof(record));
        m_control->destroy();
        m_control = nullptr;
    }
    return result;
}
