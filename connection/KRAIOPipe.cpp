#include "connection/KRAIOPipe.h"

#include "common/FileDescriptors.h"
#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool isSocket(int fd)
{
    struct stat info;
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// How often a blocking call looks whether the pipe was closed under it.
const int kForcedCloseCheckMs = 250;

// Waits until fd is ready for events (or reports hang-up or an error, which
// the following read or write then shows). Signals do not end the wait; a
// forced close does, also on descriptors whose waiters it cannot wake. A
// pipe without a descriptor (never attached, detached, or closed by a failed
// forced close) fails at once: poll() passes over a negative descriptor and
// would let the wait run for ever.
int waitReady(int fd, short events, const std::atomic<bool>& forced)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    struct pollfd entry = {fd, events, 0};
    for (;;) {
        int ready = poll(&entry, 1, kForcedCloseCheckMs);
        if (ready > 0)
            return 0;
        if ((ready < 0 && errno != EINTR) || forced.load())
            return -1;
    }
}

// Makes fd read end of file for good while keeping its number allocated.
// A socket is shut down: that wakes the threads in select() or poll(),
// which hold the open socket, tells the peer at once, and leaves the socket
// reading end of file from then on. Any other descriptor is replaced by the
// read end of a fresh pipe whose write end is closed.
int deadenDescriptor(int fd, bool socket)
{
    if (socket && shutdown(fd, SHUT_RDWR) == 0)
        return 0;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    ::close(ends[1]);
    int result = dup3(ends[0], fd, O_CLOEXEC) < 0 ? -1 : 0;
    ::close(ends[0]);
    return result;
}

} // namespace

KRAIOPipe::KRAIOPipe()
{}

KRAIOPipe::~KRAIOPipe()
{
    int readFd = m_readFd.load();
    int writeFd = m_writeFd.load();
    if (readFd >= 0 && readFd != writeFd)
        ::close(readFd);
    if (writeFd >= 0)
        ::close(writeFd);
}

int KRAIOPipe::attach(int readFd, int writeFd)
{
    m_readIsSocket = isSocket(readFd);
    m_writeIsSocket = writeFd == readFd ? m_readIsSocket : isSocket(writeFd);
    m_readFd = readFd;
    m_writeFd = writeFd;
    m_forceClosed = false;
    m_connected = true;
    return 0;
}

void KRAIOPipe::detach()
{
    m_readFd = -1;
    m_writeFd = -1;
    m_connected = false;
}

int KRAIOPipe::connect(KRAAddress& address)
{
    (void)address;
    return -1;
}

bool KRAIOPipe::isConnected()
{
    return m_connected.load();
}

bool KRAIOPipe::isClosing()
{
    return m_forceClosed.load();
}

// ---- descriptor access: never blocks, never raises SIGPIPE on sockets ----

ssize_t KRAIOPipe::receive(char* buffer, size_t len)
{
    int fd = m_readFd.load();
    return m_readIsSocket ? recv(fd, buffer, len, MSG_DONTWAIT) : ::read(fd, buffer, len);
}

ssize_t KRAIOPipe::transmit(const char* buffer, size_t len)
{
    int fd = m_writeFd.load();
    return m_writeIsSocket ? send(fd, buffer, len, MSG_DONTWAIT | MSG_NOSIGNAL)
                           : ::write(fd, buffer, len);
}

// The blocking forms wait with poll() instead of switching the descriptor to
// blocking mode: the mode is shared with every other holder of the file, and
// a thread blocked in poll() wakes when forceClose() replaces the descriptor.
ssize_t KRAIOPipe::receiveBlocking(char* buffer, size_t len)
{
    for (;;) {
        if (waitReady(m_readFd.load(), POLLIN, m_forceClosed) != 0)
            return -1;
        ssize_t n = receive(buffer, len);
        if (n >= 0 || !is_transient_errno(errno))
            return n;
    }
}

ssize_t KRAIOPipe::transmitBlocking(const char* buffer, size_t len)
{
    for (;;) {
        if (waitReady(m_writeFd.load(), POLLOUT, m_forceClosed) != 0)
            return -1;
        ssize_t n = transmit(buffer, len);
        if (n >= 0 || !is_transient_errno(errno))
            return n;
    }
}

// ---- steps ----

int KRAIOPipe::read()
{
    if (prepareRead() != 0)
        return -1;
    ssize_t n = receive(getReadBuffer(), getReadBufferSize());
    if (n == 0) {
        debug(KRA_LOG_DEBUG, "pipe %p: end of file on descriptor %d", static_cast<void*>(this),
              m_readFd.load());
        return -1;
    }
    if (n < 0) {
        if (is_transient_errno(errno))
            return 0; // a spurious or interrupted wake-up: nothing to do yet
        debug(KRA_LOG_INFO, "pipe %p: read error %d on descriptor %d", static_cast<void*>(this),
              errno, m_readFd.load());
        return -1;
    }
    bytesReceived();
    return processRead(static_cast<int>(n));
}

int KRAIOPipe::write(bool blocking)
{
    if (!isConnected())
        return -1;
    int result = prepareWrite();
    if (result != 0)
        return result;
    if (!getWriteBuffer())
        return 0;
    ssize_t n = blocking ? transmitBlocking(getWriteBuffer(), getWriteBufferSize())
                         : transmit(getWriteBuffer(), getWriteBufferSize());
    if (n < 0) {
        if (!blocking && is_transient_errno(errno))
            return -2;
        debug(KRA_LOG_INFO, "pipe %p: write error %d on descriptor %d", static_cast<void*>(this),
              errno, m_writeFd.load());
        return -1;
    }
    processWrite(static_cast<int>(n));
    // Load what comes next at once: with nothing left, writeComplete() stops
    // the watch now instead of after one more writable event.
    return getWriteBuffer() ? 0 : prepareWrite();
}

// ---- closing ----

void KRAIOPipe::forceClose()
{
    if (m_forceClosed.exchange(true))
        return;
    int readFd = m_readFd.load();
    int writeFd = m_writeFd.load();
    if (readFd >= 0 && readFd != writeFd && deadenDescriptor(readFd, m_readIsSocket) != 0) {
        ::close(readFd);
        m_readFd = -1;
    }
    if (writeFd >= 0 && deadenDescriptor(writeFd, m_writeIsSocket) != 0) {
        ::close(writeFd);
        m_writeFd = -1;
        if (readFd == writeFd)
            m_readFd = -1;
    }
}

int KRAIOPipe::close(int code)
{
    if (!m_connected.exchange(false))
        return 0;
    forceClose();
    return KRABufferedPipe::close(code);
}

// ---- blocking calls ----

int KRAIOPipe::read(char* data, int len)
{
    if (len <= 0)
        return 0;
    int held = takeHeld(data, len);
    if (held == len)
        return len;
    ssize_t n = receiveBlocking(data + held, len - held);
    if (n < 0)
        return held > 0 ? held : -1; // the held bytes are never lost
    return held + static_cast<int>(n);
}

int KRAIOPipe::write(const char* data, int len)
{
    if (len < 0)
        return -1;
    return static_cast<int>(transmitBlocking(data, len));
}

int KRAIOPipe::readMessage(KRAMessage*& message)
{
    int length;
    while ((length = probeFrame()) <= 1) {
        if (length < 0) {
            close(-1);
            return -1;
        }
        if (length == 1) {
            consumeRead(1); // an empty text message carries nothing
            continue;
        }
        if (prepareRead() != 0)
            return -1;
        ssize_t n = receiveBlocking(getReadBuffer(), getReadBufferSize());
        if (n <= 0) {
            close(-1);
            return -1;
        }
        appendRead(static_cast<int>(n));
    }
    return parseHeld(length, message);
}

int KRAIOPipe::takeHeldMessage(KRAMessage*& message)
{
    int length;
    while ((length = probeFrame()) == 1)
        consumeRead(1); // an empty text message carries nothing
    if (length < 0) {
        close(-1);
        return -1;
    }
    if (length == 0)
        return 1;
    return parseHeld(length, message);
}

int KRAIOPipe::parseHeld(int length, KRAMessage*& message)
{
    int result;
    if (message) {
        result = message->encode(heldData(), length, nullptr);
    } else {
        message = KRAMsgFactory::createNew(heldData(), length);
        result = message ? 0 : -1;
    }
    consumeRead(length);
    compactRead();
    releaseIdleBuffer();
    return result;
}

int KRAIOPipe::writeMessage(KRAMessage* message)
{
    int result = post(message, nullptr, nullptr, false);
    if (result != 0) {
        message->destroy();
        return result;
    }
    for (;;) {
        result = prepareWrite();
        if (result == 0 && !getWriteBuffer())
            return 0;
        if (result == 0)
            result = write(true);
        if (result != 0) {
            close(result);
            return result;
        }
    }
}

// ---- descriptor helpers ----

int KRAIOPipe::setBlocking(int fd)
{
    return set_blocking(fd, 1);
}

int KRAIOPipe::setNonBlocking(int fd)
{
    return set_blocking(fd, 0);
}

int KRAIOPipe::createPipes(int& first, int& second, bool both)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    if (setNonBlocking(ends[0]) != 0 || (both && setNonBlocking(ends[1]) != 0)) {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    first = ends[0];
    second = ends[1];
    return 0;
}
