#include "lib/haul/DRAHandleLocal.h"

#include <climits>

namespace {

// The pipe's raw calls count in int.
int clampLength(unsigned int len)
{
    return len > INT_MAX ? INT_MAX : static_cast<int>(len);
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
    int count = KRAIOPipe::read(static_cast<char*>(buf), clampLength(len));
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
    // A socket end writes with MSG_NOSIGNAL: a closed peer gives -1, not
    // SIGPIPE.
    int count = KRAIOPipe::write(static_cast<const char*>(buf), clampLength(len));
    if (count < 0)
        return -1;
    if (done)
        *done = static_cast<unsigned int>(count);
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
