// The node's program runner: starts a program found on the search path, with
// optional extra environment variables, or runs a function in a child.
#pragma once

#include "common/Compiler.h"

#include "common/GenExec.h"

// Runs a program found on the search path, or a function, in a child.
class KRA_EXPORT HWExec : public GenExec {
public:
    HWExec();
    using GenExec::exec;
    // argv[0] is searched on PATH; env entries ("NAME=value") are added to
    // the child's environment first.
    int exec(int flags, const char* const* argv, const char* const* env) override;
    // The child runs function(data) and exits with its result. The start
    // returns only when the child ends: the function must not fill a pipe.
    int execFunc(int flags, int (*function)(void*), void* data);

protected:
    int doExec(void* record) override;
};
