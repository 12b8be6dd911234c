#include "sys/internal/KernelCalls.h"

// The table owns the seam that replaces it, so it is the one source of the
// table that defines the macro the seam's header asks for.
#define KRA_TEST_SEAMS
#include "sys/internal/TestSeams.h"

#include "sys/platform/KRLinDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int openDevice(const char* path)
{
    return open(path, O_RDWR | O_CLOEXEC);
}

// The device's records carry 32-bit pointers and the platform's system-call
// numbers are those of 32-bit x86, so only there does a request reach the
// kernel. Elsewhere the numbers belong to other calls (on x86-64, 251 and
// 253 are ioprio_set and inotify_init) and a record would be misread:
// nothing is issued and the answer is "no such call".
#if defined(__i386__)
int deviceRequest(int fd, unsigned int command, void* record)
{
    return ioctl(fd, command, record);
}

// The fallback numbers are ordinary calls of a kernel without the platform:
// they go out only once the platform's device has opened.
long platformCall(long number, long a1, long a2, long a3, long a4, long a5)
{
    bool fallback = number == kKRLinCounterFallback || number == kKRLinLuidFallback;
    if (fallback && openKRLinDevice() < 0) {
        errno = ENOSYS;
        return -1;
    }
    return syscall(number, a1, a2, a3, a4, a5);
}
#else
int deviceRequest(int, unsigned int, void*)
{
    errno = ENOSYS;
    return -1;
}

long platformCall(long, long, long, long, long, long)
{
    errno = ENOSYS;
    return -1;
}
#endif

int fileSystemFigures(const char* path, struct statfs64* figures)
{
    return statfs64(path, figures);
}

const KRAKernelCalls realCalls = {&openDevice, &deviceRequest, &platformCall, &fileSystemFigures};
const KRAKernelCalls* installed = &realCalls;

} // namespace

const KRAKernelCalls& kernelCalls()
{
    return *installed;
}

void setKernelCalls(const KRAKernelCalls* table)
{
    KRAKernelState& state = kernelState();
    if (installed == &realCalls && state.device >= 0)
        close(state.device);
    state = KRAKernelState();
    installed = table ? table : &realCalls;
}

KRAKernelState& kernelState()
{
    static KRAKernelState state;
    return state;
}
