/*
 * Builds an exec argument vector from two parallel vectors, the pointers and an ownership mark for
 * each, which push_back always grows together. toArgs adds one null terminator, and the destructor
 * frees only the entries marked as copies.
 */
#include "common/ExecutionArgs.h"

#include <cstdlib>
#include <cstring>

ExecutionArgs::~ExecutionArgs()
{
    while (!m_arguments.empty()) {
        if (m_owned.back())
            free(const_cast<char*>(m_arguments.back()));
        m_arguments.pop_back();
        m_owned.pop_back();
    }
}

void ExecutionArgs::push_back(const char* argument, bool copy)
{
    // A null argument is never duplicated; it is stored as a borrowed terminator.
    copy = copy && argument;
    const char* stored = argument;
    if (copy) {
        stored = strdup(argument);
        if (!stored)
            abort(); // an argument vector with a hole would run the wrong command
    }
    m_owned.push_back(copy ? 1 : 0);
    m_arguments.push_back(stored);
}

const char* const* ExecutionArgs::toArgs()
{
    if (m_arguments.empty() || m_arguments.back() != nullptr)
        push_back(nullptr, false);
    return m_arguments.data();
}
