/*
 * Stream pipe end used as a raw haul handle: blocking reads and writes pass straight to the pipe's
 * calls, and closing goes through the event loop when the pipe is registered on one.
 */
#include "runtime/DRAHandleAgentInternal.h"

#include <climits>

namespace {

// The pipe's raw calls count in int.
int clampLength(unsigned int len)
{
    // Lengths above INT_MAX are cut to INT_MAX, so one call moves at most that many bytes and the
    // caller learns the real count from *done.
    return len > unsigned(INT_MAX) ? INT_MAX : int(len);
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
    int n = KRAIOPipe::read(static_cast<char*>(buf), clampLength(len));
    if (n < 0)
        return -1;
    // done may be null when the caller does not need the count.
    if (done)
        *done = unsigned(n);
    return 0;
}

int DRAHandleAgentInternal::blockedWrite(void* buf, unsigned int len, unsigned int* done)
{
    int n = KRAIOPipe::write(static_cast<const char*>(buf), clampLength(len));
    if (n < 0)
        return -1;
    if (done)
        *done = unsigned(n);
    return 0;
}

int DRAHandleAgentInternal::closeHandle()
{
    // A pipe attached to a loop is closed through the loop's pipe class, so the loop also drops
    // it.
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
