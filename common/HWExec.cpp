#include "common/HWExec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// What the child of a function start is to run.
struct FunctionRecord {
    int (*function)(void*);
    void* data;
};

} // namespace

HWExec::HWExec() : GenExec(8192)
{}

int HWExec::exec(int flags, const char* const* argv, const char* const* env)
{
    return execProgram(flags, argv, env);
}

int HWExec::execFunc(int flags, int (*function)(void*), void* data)
{
    // The child may print through stdio: what this process buffered so far
    // goes out now, not twice.
    fflush(nullptr);
    FunctionRecord record = {function, data};
    return execEnhanced(flags, &record);
}

int HWExec::doExec(void* record)
{
    const FunctionRecord* call = static_cast<const FunctionRecord*>(record);
    if (!call || !call->function) {
        errno = EINVAL;
        return -1;
    }
    int result = call->function(call->data);
    fflush(nullptr);
    _exit(result);
}
