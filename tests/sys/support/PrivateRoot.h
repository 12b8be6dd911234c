// Tests that must show the node's own account files a fixture (the node's
// shadow database, the Service VE seen from inside at "/"): in a private
// mount namespace, files or a tmpfs are mounted over the machine's, so the
// machine's files are never touched. Root only.
#pragma once

#include "common/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace krasystest {

// Empty when this process may make private mounts (checked in a child),
// else the reason to skip.
inline std::string privateMountsUnavailable()
{
    if (geteuid() != 0)
        return "needs root for private mounts";
    pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0)
        return "no private mount namespace here";
    return std::string();
}

// In a child process only: its own mount namespace, nothing shared back
// (with empty log and run directories).
inline bool enterPrivateMounts()
{
    return kratest::enterPrivateMounts();
}

// Mounts the file or directory from over the path onto (which must exist).
inline bool bindOver(const std::string& from, const char* onto)
{
    return mount(from.c_str(), onto, nullptr, MS_BIND, nullptr) == 0;
}

} // namespace krasystest
