// Uniquely named files created beside a given path: scratch files, and new
// versions of files that are then renamed over the originals.
#pragma once

#include "common/Compiler.h"

#include "common/FdStreamBuf.h"

#include <iostream>
#include <string>

// A read/write stream on a file that mkstemp creates as prefix + "." + six
// characters, mode 0600, close-on-exec. The stream works on the very
// descriptor mkstemp returned (the file is never opened again by name, so a
// name swapped underneath cannot redirect it): it derives from the standard
// iostream over a descriptor stream buffer, since a standard file stream
// cannot adopt a descriptor.
//
// Usual use: construct with the path of the file to replace as the prefix,
// write the new content, rename getpath() over the file, and let the
// destructor close the stream (buffered data is written out) and remove the
// temporary name when remove was set.
class KRA_EXPORT TemporaryFile : public std::iostream {
public:
    TemporaryFile(const char* prefix, int remove);
    ~TemporaryFile() override;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Forms prefix + ".XXXXXX" in the path field (a longer name is cut and then
    // fails) and creates the file; stores its descriptor. Returns the path field.
    char* makeTmpPath(const char* prefix);
    // Writes out the stream and closes the descriptor (fd becomes -1).
    void close();
    // Removes the file by name when remove is set.
    void unlink();
    // The file's name while the stream is in a good state, else NULL.
    const char* getpath() const;
    int getfd() const { return m_fd; }

    // Hands out a name of the form prefix + "." + six characters that was
    // unique when made; its file no longer exists on return. The name is NOT
    // reserved: another process may plant a file or symbolic link there. A
    // caller must therefore create its own object at that name exclusively,
    // so that a planted entry makes it fail instead of being used: a file with
    // createExclusiveFile (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), a directory
    // with mkdir (which fails when the name exists), or a rename of a directory
    // onto the name. 0, or -1 when no file could be created.
    static int generateTmpName(std::string& out, const char* prefix);

    static const int kPathSize = 4096;

protected:
    FdStreamBuf m_buffer;
    int m_fd;
    int m_remove;
    char m_path[kPathSize];
};
