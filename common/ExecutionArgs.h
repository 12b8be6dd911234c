// Builds the argument vector of a program to run, owning the argument texts
// it copied and borrowing the others.
#pragma once

#include "common/Compiler.h"

#include <vector>

class KRA_EXPORT ExecutionArgs {
public:
    ExecutionArgs() = default;
    virtual ~ExecutionArgs();
    ExecutionArgs(const ExecutionArgs&) = delete;
    ExecutionArgs& operator=(const ExecutionArgs&) = delete;

    // Appends an argument: a private copy with copy, else the pointer itself
    // (a null pointer is a terminating entry).
    void push_back(const char* argument, bool copy);
    // The arguments followed by a null entry, ready for exec. Valid until the
    // next push_back or the end of this object.
    const char* const* toArgs();

private:
    std::vector<const char*> m_arguments;
    std::vector<int> m_owned;
};
