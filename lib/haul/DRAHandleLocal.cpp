#include "lib/haul/DRAHandleLocal.h"

#include "common/FileDescriptors.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace {

// The pipe's raw calls count in int.
int clampLength(unsigned int len)
{
    return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

// Whether a transfer tried without waiting has to go the waiting way: the
// descriptor had nothing for now, or is not a socket (the attempt is made
// with the socket calls).
bool mustWait(ssize_t n)
{
    return n < 0 && (is_transient_errno(errno) || errno == ENOTSOCK);
}

} // namespace

DRAHandleLocal::DRAHandleLocal()
{}

DRAHandleLocal::~DRAHandleLocal()
{
    closeHandle();
}

int DRAHandleLocal::blockedRead(void* buf, unsigned int len, unsigned int* done)
{
    // A pipe that holds no descriptor has nothing to wait on.
    if (!isConnected() || KRAIOPipe::getReadHandle() < 0 || (len > 0 && !buf))
        return -1;
    // Ready data is taken at once; only a read that would block pays for
    // the pipe's wait. Bytes the pipe holds always come first: they are
    // read through the pipe.
    ssize_t count = -1;
    bool waiting = true;
    if (getReadLength() == 0) {
        count = recv(KRAIOPipe::getReadHandle(), buf, clampLength(len), MSG_DONTWAIT);
        waiting = mustWait(count);
    }
    if (waiting)
        count = KRAIOPipe::read(static_cast<char*>(buf), clampLength(len));
    if (count < 0)
        return -1;
    if (done)
        *done = static_cast<unsigned int>(count);
    return 0;
}

int DRAHandleLocal::blockedWrite(void* buf, unsigned int len, unsigned int* done)
{
    if (!isConnected() || KRAIOPipe::getWriteHandle() < 0 || (len > 0 && !buf))
        return -1;
    // Like a write on a blocking stream socket, the call returns once the
    // socket took every byte: fewer, larger transfers than handing back
    // each partial count. A socket end writes with MSG_NOSIGNAL: a closed
    // peer gives -1, not SIGPIPE.
    const char* data = static_cast<const char*>(buf);
    int total = clampLength(len);
    int written = 0;
    bool full = false;
    do {
        // After a partial send the socket is full: go straight to the wait.
        ssize_t n = full ? -1
                         : send(KRAIOPipe::getWriteHandle(), data + written, total - written,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
        if (full || mustWait(n))
            n = KRAIOPipe::write(data + written, total - written);
        full = n >= 0 && n < total - written;
        if (n < 0) {
            // Bytes already taken are reported; the next call sees the error.
            if (written == 0)
                return -1;
            break;
        }
        written += static_cast<int>(n);
    } while (written < total);
    if (done)
        *done = static_cast<unsigned int>(written);
    return 0;
}

int DRAHandleLocal::closeHandle()
{
    return KRAIOPipe::close(0);
}

int DRAHandleLocal::getReadHandle()
{
    return KRAIOPipe::getReadHandle();
}

int DRAHandleLocal::getWriteHandle()
{
    return KRAIOPipe::getWriteHandle();
}
