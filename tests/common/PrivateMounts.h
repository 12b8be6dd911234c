// Test helper: a private mount namespace in which /var/log, /run and /var/run
// are empty tmpfs mounts, so code that writes there leaves the host untouched.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <initializer_list>

namespace kratest {

// Exit code of a child that could not enter the namespace (the test skips).
constexpr int kNoPrivateMounts = 77;

// Call in a forked child only. False when the namespace or a mount cannot be made.
inline bool enterPrivateMounts()
{
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const char* dir : {"/var/log", "/run", "/var/run"}) {
        struct stat info;
        if (lstat(dir, &info) != 0 || S_ISLNK(info.st_mode))
            continue; // /var/run is usually a link into /run
        if (mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0)
            return false;
    }
    return true;
}

} // namespace kratest
