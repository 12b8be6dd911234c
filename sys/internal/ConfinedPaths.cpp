/*
 * Opens a path of a VE so that resolving it cannot leave the VE's root. openInRoot uses openat2
 * with RESOLVE_IN_ROOT from a descriptor of the root. Once a call answers ENOSYS, the latch
 * openat2Missing sends every later call to a forked child that chroots and passes the descriptor
 * back over a socket pair. openRealDirectory shares the latch but falls back to a walk of one
 * component at a time. openParentInRoot and checkRealDirectories are built on these two.
 */
#include "sys/internal/ConfinedPaths.h"

// The confined opens own their test switch (the forked-child path), so this
// is the one source of them that defines the macro the seam's header asks
// for.
#define KRA_TEST_SEAMS
#include "sys/internal/TestSeams.h"

#include "common/FileDescriptors.h"
#include "common/internal/ChildLauncher.h"
#include "common/internal/UniqueHandle.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using kracommon_files::UniqueFd;

namespace krasys_confined {

// Set true by tests to skip openat2 and take the forked-child open and the component walk, as a
// kernel without openat2 would.
bool forceFallback = false;

namespace {

// Set by the first ENOSYS and never cleared, so a missing openat2 is tried once per process.
bool openat2Missing = false;

int openWithOpenat2(const char* root, const char* path, int flags, mode_t mode)
{
    UniqueFd rootFd(open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0)
        return -1;
    open_how how;
    memset(&how, 0, sizeof(how));
    how.flags = static_cast<uint64_t>(flags);
    // openat2 refuses a nonzero mode with EINVAL unless O_CREAT or O_TMPFILE is asked for.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = syscall(SYS_openat2, rootFd.get(), path, &how, sizeof(how));
        if (fd >= 0 || errno != EAGAIN)
            return static_cast<int>(fd);
        // A rename anywhere in the tree during the walk: walk again.
    }
}

// What the fallback's child is to open; all made before the fork.
struct ChrootedOpen {
    const char* root;
    const char* path;
    int flags;
    mode_t mode;
    int channel;
};

// In the child: the working directory stays at the node's "/" outside the
// new root, which is harmless since only absolute paths are opened.
int openChrooted(void* context)
{
    const auto* call = static_cast<const ChrootedOpen*>(context);
    int error = 0;
    int fd = -1;
    if (chdir("/") != 0 || chroot(call->root) != 0)
        error = errno;
    else if ((fd = open(call->path, call->flags, call->mode)) < 0)
        error = errno;
    // The error goes first, and the descriptor follows only when the open worked; a failed send
    // exits 1, and the parent's short read then becomes EIO.
    if (write(call->channel, &error, sizeof(error)) != sizeof(error) ||
        (fd >= 0 && writeFD(call->channel, fd) != 0))
        _exit(1);
    _exit(0);
}

int openInForkedChild(const char* root, const char* path, int flags, mode_t mode)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    ChrootedOpen call = {root, path, flags, mode, pair[1]};
    KRAChildRequest request;
    request.action = openChrooted;
    request.context = &call;
    request.closeInChild = {pair[0]};
    // The child runs openChrooted and exits without any exec, so there is no exec to await.
    request.awaitExec = false;
    int unused = 0;
    pid_t child = KRAChildLauncher::start(request, &unused);
    if (child < 0)
        return -1;
    int status = 0;
    KRAChildLauncher::wait(child, -1, &status);
    int error = EIO;
    if (read(ours.get(), &error, sizeof(error)) != sizeof(error)) {
        errno = EIO;
        return -1;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    int fd = -1;
    // A zero error from the child is followed by the descriptor; failing to receive it is reported
    // as EIO.
    if (readFD(ours.get(), &fd) != 0 || fd < 0) {
        errno = EIO;
        return -1;
    }
    return fd;
}

// The component walk where openat2 is missing; needs no child, since no
// link is ever followed and ".." is refused. The last component's
// descriptor, or -1 with errno.
int openComponents(int rootFd, const std::string& relative)
{
    // A duplicate, so the walk can close each step's descriptor without closing the caller's root;
    // an empty relative path returns this duplicate itself.
    UniqueFd current(dup(rootFd));
    size_t start = 0;
    while (current.get() >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        std::string name = relative.substr(start, end - start);
        start = end + 1;
        // Empty and "." parts are skipped, so "a//b/./c" walks a, b and c.
        if (name.empty() || name == ".")
            continue;
        // Any ".." is refused with EXDEV, even one that would stay below root.
        if (name == "..") {
            errno = EXDEV;
            return -1;
        }
        // O_NOFOLLOW with O_DIRECTORY makes a symbolic link or a non-directory fail here instead
        // of being entered.
        int next = openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        current.reset(next);
    }
    return current.release();
}

} // namespace

int openInRoot(const char* root, const char* path, int flags, mode_t mode)
{
    if (!root || !path || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    if (!forceFallback && !openat2Missing) {
        int fd = openWithOpenat2(root, path, flags, mode);
        // Any answer but ENOSYS, a failure included, is final: only a missing openat2 moves on to
        // the child.
        if (fd >= 0 || errno != ENOSYS)
            return fd;
        openat2Missing = true;
    }
    return openInForkedChild(root, path, flags, mode);
}

int openParentInRoot(const char* root, const char* path, std::string* last)
{
    std::string whole = path ? path : "";
    // Trailing slashes go before the split, so "/a/b/" gives parent "/a" and last "b", "/x" gives
    // parent "/", and "/" leaves an empty last component and is refused.
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    size_t slash = whole.rfind('/');
    std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (!path || path[0] != '/' || name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    std::string parent = slash == 0 ? "/" : whole.substr(0, slash);
    int fd = openInRoot(root, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0 && last)
        *last = name;
    return fd;
}

int openRealDirectory(const char* root, const char* relative)
{
    if (!root || !relative || relative[0] == '/') {
        errno = EINVAL;
        return -1;
    }
    UniqueFd rootFd(open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0)
        return -1;
    if (!forceFallback && !openat2Missing) {
        open_how how;
        memset(&how, 0, sizeof(how));
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        // RESOLVE_BENEATH refuses a path that climbs out of root, and RESOLVE_NO_SYMLINKS refuses
        // any link, so every component must be a real directory.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd;
        do
            fd = syscall(SYS_openat2, rootFd.get(), relative, &how, sizeof(how));
        while (fd < 0 && errno == EAGAIN);
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        openat2Missing = true;
    }
    return openComponents(rootFd.get(), relative);
}

int checkRealDirectories(const char* root, const char* relative)
{
    UniqueFd fd(openRealDirectory(root, relative));
    // ENOENT passes: a missing component means the rest is yet to be made, and nothing that exists
    // failed the check.
    return fd.get() >= 0 || errno == ENOENT ? 0 : -1;
}

} // namespace krasys_confined
