// Listing a directory entry by entry, with tests for subdirectories and for
// the "." and ".." entries.
#pragma once

#include "common/Compiler.h"

#include <dirent.h>

#include <string>

class KRA_EXPORT OpenDir {
public:
    // Opens path (the flag has no effect); the conversion to a pointer tells
    // whether that worked.
    explicit OpenDir(const char* path, bool flag = false);
    virtual ~OpenDir();
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;

    // Non-null while the directory is open.
    operator const void*() const { return m_dir; }

    // Advances to the next entry ("." and ".." included, in the file system's
    // order): 1, or 0 at the end or on an error. Only on an open directory.
    int read();
    // Name of the current entry; valid until the next read().
    const char* name() const;
    // 1 when the current entry is a directory itself (a symbolic link to one is not).
    int isDir() const;
    // 1 when the current entry is "." or "..".
    int isDots() const;
    // Closes the listing; harmless when repeated.
    void close();

private:
    DIR* m_dir;
    struct dirent* m_entry;
    std::string m_path;
};
