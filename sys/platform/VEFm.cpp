/*
 * Performs file operations on a VE's files from the node by resolving each path against the VE's
 * root with the confined-path helpers. openInRoot gives a descriptor for the path itself, and
 * openParentInRoot gives its parent directory plus the last name. The operations then act through
 * the *at system calls on those descriptors. UniqueFd closes each descriptor on every return
 * unless it is released to the caller. fopen, str2file and file2str all go through open, so they
 * share its regular-file check. inVE and outVE instead change the root of the whole process, and
 * the name-based chown runs a command inside the VE through VEExec.
 */
#include "sys/platform/VEFm.h"

#include "sys/internal/ConfinedPaths.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEExec.h"

#include "common/internal/UniqueHandle.h"
#include "lib/vemodel/KRAVECore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

using kracommon_files::UniqueFd;

namespace {

// A null root and an empty one are both treated as no root.
const char* rootOf(const KRAVECore& ve)
{
    const char* root = ve.getVERoot();
    return root && *root ? root : nullptr;
}

// With no root, fails with ENOENT before the confined open is tried.
int openIn(const KRAVECore& ve, const char* path, int flags, mode_t mode)
{
    const char* root = rootOf(ve);
    if (!root) {
        errno = ENOENT;
        return -1;
    }
    return krasys_confined::openInRoot(root, path, flags, mode);
}

int parentIn(const KRAVECore& ve, const char* path, std::string* last)
{
    const char* root = rootOf(ve);
    if (!root) {
        errno = ENOENT;
        return -1;
    }
    return krasys_confined::openParentInRoot(root, path, last);
}

bool absolute(const char* path)
{
    return path && path[0] == '/';
}

// fopen's mode word as open flags; -1 for a word fopen refuses.
int flagsOfMode(const char* mode)
{
    if (!mode)
        return -1;
    int flags = 0;
    // Example: "r+" clears the access bits and sets O_RDWR. "a+e" gives O_RDWR | O_CREAT |
    // O_APPEND | O_CLOEXEC. Letters other than +, e and x (such as 'b') are ignored.
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+')
            flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        else if (*c == 'e')
            flags |= O_CLOEXEC;
        else if (*c == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

// These wrappers match the callback signature that genericRemove expects.
int removeFile(int directory, const char* name)
{
    return unlinkat(directory, name, 0);
}

int removeDirectory(int directory, const char* name)
{
    return unlinkat(directory, name, AT_REMOVEDIR);
}

int statDescriptor(int fd, struct stat* buffer)
{
    return fstat(fd, buffer);
}

std::string randomSuffix(std::mt19937& random)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The limit is sizeof - 2 because sizeof counts the terminating NUL, so only the 62 letters
    // can be picked.
    std::uniform_int_distribution<size_t> pick(0, sizeof(letters) - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += letters[pick(random)];
    return suffix;
}

} // namespace

int VEFm::inVE(const KRAVECore& ve, const char* const* path1, const char* const* path2)
{
    // A null pointer skips the check. A given pointer whose string is null counts as not absolute.
    for (const char* const* path : {path1, path2})
        if (path && !absolute(*path)) {
            errno = EINVAL;
            return -1;
        }
    const char* root = rootOf(ve);
    struct stat info;
    if (!root || ::stat(root, &info) != 0) {
        // Keeps stat's errno when a root exists. With no root at all, sets ENOENT.
        errno = root ? errno : ENOENT;
        return -1;
    }
    // chdir("/") runs first so that the working directory is the node's "/", which outVE's
    // chroot(".") relies on to return.
    if (chdir("/") != 0 || chroot(root) != 0)
        return -1;
    return 0;
}

int VEFm::outVE()
{
    // chroot would overwrite the caller's errno even on success. Saving it first lets the caller
    // still see why its operation inside the VE failed.
    int saved = errno;
    int result = chroot(".");
    if (result != 0) {
        // Nothing that reads a path may run here: every path is the VE's.
        static const char note[] = "cannot leave the VE's root, the process ends\n";
        (void)!write(2, note, sizeof(note) - 1);
        _exit(1);
    }
    if (saved != 0)
        errno = saved;
    return result;
}

int VEFm::open(const KRAVECore& ve, const char* path, int flags, mode_t mode)
{
    // Non-blocking so that a FIFO or device planted in the VE never holds
    // the agent; the type is checked before the descriptor is handed out.
    UniqueFd fd(openIn(ve, path, flags | O_NONBLOCK | O_NOCTTY, mode));
    if (fd.get() < 0)
        return -1;
    struct stat info;
    // fstat on the opened descriptor checks exactly the file that was opened. Checking the path
    // again could find a different file.
    if (fstat(fd.get(), &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // F_SETFL sets only these status flags: the caller's, without O_NONBLOCK
    // unless asked (no F_GETFL needed, one call less on a hot path).
    const int settable = O_APPEND | O_ASYNC | O_DIRECT | O_NOATIME | O_NONBLOCK;
    // Example: flags O_WRONLY | O_APPEND sets just O_APPEND, which drops the O_NONBLOCK added
    // above. When the caller asked for O_NONBLOCK, the flags already match and nothing is changed.
    if (!(flags & O_NONBLOCK) && fcntl(fd.get(), F_SETFL, flags & settable) != 0)
        return -1;
    return fd.release();
}

FILE* VEFm::fopen(const KRAVECore& ve, const char* path, const char* mode)
{
    int flags = flagsOfMode(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // 0666 is only the creation mode before the umask; an existing file keeps its mode.
    UniqueFd fd(open(ve, path, flags, 0666));
    if (fd.get() < 0)
        return nullptr;
    FILE* stream = fdopen(fd.get(), mode);
    // The descriptor is released only when the stream owns it. Otherwise UniqueFd closes it here.
    if (stream)
        fd.release();
    return stream;
}

int VEFm::rename(const KRAVECore& ve, const char* from, const char* to)
{
    if (!absolute(from) || !absolute(to)) {
        errno = EINVAL;
        return -1;
    }
    std::string fromName;
    std::string toName;
    // The two parents are resolved separately and both stay open, so renameat can move an entry
    // between directories of the VE.
    UniqueFd fromDirectory(parentIn(ve, from, &fromName));
    if (fromDirectory.get() < 0)
        return -1;
    UniqueFd toDirectory(parentIn(ve, to, &toName));
    if (toDirectory.get() < 0)
        return -1;
    return renameat(fromDirectory.get(), fromName.c_str(), toDirectory.get(), toName.c_str());
}

int VEFm::unlink(const KRAVECore& ve, const char* path)
{
    return genericRemove(ve, path, removeFile);
}

int VEFm::rmdir(const KRAVECore& ve, const char* path)
{
    return genericRemove(ve, path, removeDirectory);
}

int VEFm::genericRemove(const KRAVECore& ve, const char* path,
                        int (*remove)(int directory, const char* name))
{
    std::string name;
    UniqueFd directory(parentIn(ve, path, &name));
    if (directory.get() < 0)
        return -1;
    // The callback acts only on the resolved parent descriptor, so it cannot reach outside the
    // root through the path.
    return remove(directory.get(), name.c_str());
}

int VEFm::stat(const KRAVECore& ve, const char* path, struct stat* buffer)
{
    return genericStat(ve, path, buffer, statDescriptor);
}

int VEFm::genericStat(const KRAVECore& ve, const char* path, struct stat* buffer,
                      int (*statOf)(int fd, struct stat* buffer))
{
    // O_PATH needs no read permission and never opens the file's contents, so a FIFO cannot block
    // here.
    UniqueFd fd(openIn(ve, path, O_PATH | O_CLOEXEC, 0));
    if (fd.get() < 0)
        return -1;
    return statOf(fd.get(), buffer);
}

int VEFm::mkdir(const KRAVECore& ve, const char* path, mode_t mode)
{
    std::string name;
    UniqueFd directory(parentIn(ve, path, &name));
    if (directory.get() < 0)
        return -1;
    return mkdirat(directory.get(), name.c_str(), mode);
}

int VEFm::chown(const KRAVECore& ve, const char* path, uid_t uid, gid_t gid)
{
    UniqueFd fd(openIn(ve, path, O_PATH | O_CLOEXEC, 0));
    if (fd.get() < 0)
        return -1;
    // AT_EMPTY_PATH with "" makes fchownat act on the entry the descriptor refers to.
    return fchownat(fd.get(), "", uid, gid, AT_EMPTY_PATH);
}

int VEFm::chown(const KRAVECore& ve, const char* path, const char* owner, const char* group)
{
    VEExec runner(&ve, 8192);
    runner.addOptions("func");
    const char* argv[] = {"chown", "--", owner, group, path, nullptr};
    // Any non-zero result of the run becomes -1. The error text stays the runner's.
    return runner.execWithError(argv, 0, 100000) == 0 ? 0 : -1;
}

int VEFm::str2file(const KRAVECore& ve, const std::string& text, const char* path)
{
    UniqueFd fd(open(ve, path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (fd.get() < 0)
        return -1;
    // Only one write is tried. A short write counts as a failure, and the partly written file is
    // left in place.
    ssize_t written = write(fd.get(), text.data(), text.size());
    if (written < 0 || static_cast<size_t>(written) < text.size())
        return -1;
    return 0;
}

int VEFm::file2str(const KRAVECore& ve, const char* path, std::string& text, int limit)
{
    UniqueFd fd(open(ve, path, O_RDONLY, 0));
    if (fd.get() < 0)
        return -1;
    char buffer[8192];
    int remaining = limit;
    // Example: limit 10000 and a 10000-byte file read 8192 and then 1808 bytes; remaining hits 0
    // before EOF is seen, so the result is ENOMEM. A limit of 0 or less fails that way without
    // reading.
    while (remaining > 0) {
        size_t wanted = std::min(static_cast<size_t>(remaining), sizeof(buffer));
        ssize_t count = read(fd.get(), buffer, wanted);
        if (count < 0)
            return -1;
        if (count == 0)
            return 0;
        text.append(buffer, static_cast<size_t>(count));
        remaining -= static_cast<int>(count);
    }
    errno = ENOMEM;
    return -1;
}

int VEFm::fentryExists(const KRAVECore& ve, const char* path, mode_t mask)
{
    struct stat info;
    // Any stat failure, not only a missing entry, gives 0.
    if (stat(ve, path, &info) != 0)
        return 0;
    return mask == 0 || (info.st_mode & mask) != 0 ? 1 : 0;
}

int VEFm::generateTmpName(const KRAVECore& ve, std::string& name, const char* prefix)
{
    std::string base = prefix ? prefix : "";
    std::string last;
    // The file is created beside the prefix. With "/tmp/x" the parent is /tmp, last is "x", and
    // name becomes "/tmp/x.Ab3xYz".
    UniqueFd directory(parentIn(ve, base.c_str(), &last));
    if (directory.get() < 0)
        return -1;
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = "." + randomSuffix(random);
        // O_EXCL with O_NOFOLLOW makes creation fail on any existing entry, a link included, so
        // only a name that was free is used.
        int fd = openat(directory.get(), (last + suffix).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A clash just tries another suffix. Any other error ends the search at once.
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        close(fd);
        // The probe file is removed again, so the name is not reserved after the return.
        unlinkat(directory.get(), (last + suffix).c_str(), 0);
        name = base + suffix;
        return 0;
    }
    // All 100 suffixes were taken.
    errno = EEXIST;
    return -1;
}

int VEFm::createAgentDir(const KRAVECore& ve, std::string* path)
{
    const char* privateArea = ve.getVEPrivate();
    if (!privateArea || !*privateArea) {
        errno = ENOENT;
        return -1;
    }
    std::string directory = std::string(privateArea) + krasys_paths::kAgentDirInPrivate;
    // Without the final slash, which would make lstat follow a link.
    std::string entry = directory.substr(0, directory.size() - 1);
    // The node's own mkdir is used on a path in the VE's private area, not on a path resolved
    // inside the VE's root.
    if (::mkdir(entry.c_str(), 0755) != 0) {
        // An entry that is there counts only as a real directory, not a
        // link the VE's owner may have put in its place.
        struct stat info;
        // lstat does not follow a link, so a link in the directory's place shows up as a link and
        // is refused just below.
        if (errno != EEXIST || lstat(entry.c_str(), &info) != 0)
            return -1;
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
    }
    // The path given back keeps its trailing slash.
    if (path)
        *path = directory;
    return 0;
}
