// Resolves a path of a VE inside the VE's root without changing the process
// root: openat2 from a descriptor of the root with RESOLVE_IN_ROOT, so that
// absolute paths, ".." and every symbolic link stay inside the VE and other
// threads see nothing. On a kernel without openat2 the one open runs in a
// forked child that enters the root with chroot and sends the descriptor
// back. Relative paths are refused (EINVAL) before anything is done.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <sys/types.h>

#include <string>

namespace krasys_confined {

// path opened with flags (and mode with O_CREAT) inside root: the
// descriptor, or -1 with errno.
KRA_EXPORT int openInRoot(const char* root, const char* path, int flags, mode_t mode);

// The parent directory of path inside root as an O_PATH descriptor, *last
// getting the last component; a last component that is empty, "." or ".."
// is refused (EINVAL). The descriptor, or -1 with errno.
KRA_EXPORT int openParentInRoot(const char* root, const char* path, std::string* last);

// 0 when every component of the relative path below root that exists is a
// real directory (the rest may be missing); -1 with errno (ELOOP, ENOTDIR,
// EXDEV for "..") at the first that is not. Walked from a descriptor of root
// with openat2 and RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or without openat2
// one component at a time with O_NOFOLLOW. A check only: a caller that then
// makes the path by name trusts that nobody else writes below root meanwhile.
KRA_EXPORT int checkRealDirectories(const char* root, const char* relative);

// The directory at the relative path below root, walked as
// checkRealDirectories does, as an O_PATH descriptor that names it however
// the tree changes later; -1 with errno (ENOENT too: nothing is missing here).
KRA_EXPORT int openRealDirectory(const char* root, const char* relative);

} // namespace krasys_confined
