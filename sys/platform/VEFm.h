// File operations on the files of a VE: every path is resolved inside the
// VE's root, so that /etc/passwd means the VE's file and no ".." or symbolic
// link of the VE leads out of it. The process root and working directory
// never change (see internal/ConfinedPaths.h), so other threads are not
// affected. Results are 0 or -1 with errno unless said otherwise; relative
// paths are refused with -1 before anything is done. No error text is set,
// except by the name-based chown.
#pragma once

#include "common/Compiler.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

class KRAVECore;

class KRA_EXPORT VEFm {
public:
    // Enter and leave the VE's root for the whole process, for programs
    // outside the libraries that run single-threaded; the libraries use the
    // confined operations below. inVE checks that each given path is
    // absolute and that the root exists; outVE puts the node's root back
    // (the working directory stayed at the node's "/") and keeps errno of
    // the caller's operation. A failed outVE ends the process: it would go
    // on in a root that the VE controls.
    static int inVE(const KRAVECore& ve, const char* const* path1 = nullptr,
                    const char* const* path2 = nullptr);
    static int outVE();

    // Regular files only: a directory, FIFO, socket or device gives -1
    // (EINVAL), and opening one never blocks. O_NONBLOCK stays only when asked.
    static int open(const KRAVECore& ve, const char* path, int flags, mode_t mode = 0);
    // Through open, so regular files only; mode as for fopen ("r", "w+", "a", "re", ...).
    static FILE* fopen(const KRAVECore& ve, const char* path, const char* mode);
    static int rename(const KRAVECore& ve, const char* from, const char* to);
    static int unlink(const KRAVECore& ve, const char* path);
    static int rmdir(const KRAVECore& ve, const char* path);
    // remove(directory, name) runs on the resolved parent and the last
    // component (never empty, "." or "..").
    static int genericRemove(const KRAVECore& ve, const char* path,
                             int (*remove)(int directory, const char* name));
    static int stat(const KRAVECore& ve, const char* path, struct stat* buffer);
    // statOf(fd, buffer) runs on an O_PATH descriptor of the path.
    static int genericStat(const KRAVECore& ve, const char* path, struct stat* buffer,
                           int (*statOf)(int fd, struct stat* buffer));
    static int mkdir(const KRAVECore& ve, const char* path, mode_t mode);
    static int chown(const KRAVECore& ve, const char* path, uid_t uid, gid_t gid);
    // Runs "chown -- owner group path" inside the running VE through veexec
    // (option "func"); the text of a failure is the runner's.
    static int chown(const KRAVECore& ve, const char* path, const char* owner, const char* group);

    // Creates or truncates the file (0644) and writes the text in one call.
    static int str2file(const KRAVECore& ve, const std::string& text, const char* path);
    // Appends the file to text; -1 with ENOMEM when limit bytes are reached
    // (a file exactly limit bytes long too). Text read before a failure stays.
    static int file2str(const KRAVECore& ve, const char* path, std::string& text, int limit);
    // 1 when the entry exists and, for a non-zero mask, its mode has one of
    // the mask's bits; else 0.
    static int fentryExists(const KRAVECore& ve, const char* path, mode_t mask);
    // A name prefix + "." + six characters, unique inside the VE when made
    // (its file is created and removed again): not reserved, see
    // TemporaryFile::generateTmpName.
    static int generateTmpName(const KRAVECore& ve, std::string& name, const char* prefix);
    // The agent's directory in the VE's private area, on the node's side
    // (0755); an existing one counts only when it is a real directory.
    static int createAgentDir(const KRAVECore& ve, std::string* path);
};
