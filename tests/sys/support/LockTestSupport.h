// Owners of lock files for the tests that read locks: a process that lives
// while the object does, and the id of one that has ended.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace krasystest {

// A child that lives until the object goes: a lock naming it has a living owner.
class LivingChild {
public:
    LivingChild()
    {
        EXPECT_EQ(pipe(m_hold), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(m_hold[1]);
            char byte;
            while (read(m_hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(m_hold[0]);
    }
    ~LivingChild()
    {
        close(m_hold[1]);
        waitpid(m_pid, nullptr, 0);
    }
    LivingChild(const LivingChild&) = delete;
    LivingChild& operator=(const LivingChild&) = delete;
    pid_t pid() const { return m_pid; }

private:
    int m_hold[2];
    pid_t m_pid;
};

// The id of a process that has ended and been reaped.
inline pid_t deadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace krasystest
