#include "common/HWExec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// What the child of a start is to do.
struct StartRecord {
    enum Kind : int32_t { Program = 1, Function = 2 };
    int32_t kind;
    const char* const* argv;
    const char* const* env;
    int (*function)(void*);
    void* data;
};

} // namespace

HWExec::HWExec() : GenExec(8192)
{
}

int HWExec::exec(int flags, const char* const* argv, const char* const* env)
{
    StartRecord record = {StartRecord::Program, argv, env, nullptr, nullptr};
    return execEnhanced(flags, &record);
}

int HWExec::execFunc(int flags, int (*function)(void*), void* data)
{
    // The child may print through stdio: what this process buffered so far
    // goes out now, not twice.
    fflush(nullptr);
    StartRecord record = {StartRecord::Function, nullptr, nullptr, function, data};
    return execEnhanced(flags, &record);
}

int HWExec::doExec(void* arg)
{
    const StartRecord* record = static_cast<const StartRecord*>(arg);
    if (record->kind == StartRecord::Function) {
        int result = record->function(record->data);
        fflush(nullptr);
        _exit(result);
    }
    if (record->kind != StartRecord::Program)
        return -1;
    if (!record->argv || !record->argv[0]) {
        errno = EINVAL;
        return -1;
    }
    if (record->env)
        setEnv(record->env);
    execvp(record->argv[0], const_cast<char* const*>(record->argv));
    int error = errno;
    fprintf(stderr, "Can't execute %s: %s\n", record->argv[0], strerror(error));
    errno = error; // reported to the parent through the exec-failure channel
    return -1;
}
