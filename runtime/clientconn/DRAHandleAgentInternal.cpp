#include "runtime/clientconn/DRAHandleAgentInternal.h"

#include "common/FileDescriptors.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace {

// The pipe's raw calls count in int.
int clampLength(unsigned int len)
{
    return len > unsigned(INT_MAX) ? INT_MAX : int(len);
}

// The raw calls go to the socket directly, one system call each: a
// blocking socket (a hand-over of type 0) waits in the kernel, as a
// hand-written read() or write() loop does, and a forced close still wakes
// it (the socket is shut down). The pipe's own calls, which wait with
// poll() first, serve what is no socket, a non-blocking descriptor that
// has nothing for now, and the bytes the pipe holds already.
bool fallBack(int error)
{
    return is_transient_errno(error) || error == ENOTSOCK;
}

} // namespace

DRAHandleAgentInternal::DRAHandleAgentInternal()
{}

DRAHandleAgentInternal::~DRAHandleAgentInternal()
{
    closeHandle();
}

int DRAHandleAgentInternal::blockedRead(void* buf, unsigned int len, unsigned int* done)
{
    ssize_t n = -1;
    if (getReadLength() == 0)
        n = recv(KRAStreamPipe::getReadHandle(), buf, size_t(clampLength(len)), 0);
    if (n < 0 && (getReadLength() > 0 || fallBack(errno)))
        n = KRAIOPipe::read(static_cast<char*>(buf), clampLength(len));
    if (n < 0)
        return -1;
    if (done)
        *done = unsigned(n);
    return 0;
}

int DRAHandleAgentInternal::blockedWrite(void* buf, unsigned int len, unsigned int* done)
{
    ssize_t n = send(KRAStreamPipe::getWriteHandle(), buf, size_t(clampLength(len)), MSG_NOSIGNAL);
    if (n < 0 && fallBack(errno))
        n = KRAIOPipe::write(static_cast<const char*>(buf), clampLength(len));
    if (n < 0)
        return -1;
    if (done)
        *done = unsigned(n);
    return 0;
}

int DRAHandleAgentInternal::closeHandle()
{
    if (getLoop())
        return KRAEventLoopPipe<KRAStreamPipe>::close(0);
    return KRAStreamPipe::close(0);
}

int DRAHandleAgentInternal::getReadHandle()
{
    return KRAStreamPipe::getReadHandle();
}

int DRAHandleAgentInternal::getWriteHandle()
{
    return KRAStreamPipe::getWriteHandle();
}
