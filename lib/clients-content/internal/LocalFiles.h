// The local file operations of upload and download streaming, in their safe
// forms. Each returns 0 or the error number of the failure.
#pragma once

#include <string>
#include <sys/types.h>

namespace kralib_content {

// 0 for a regular file's mode; EISDIR for a directory, EINVAL for anything
// else (a FIFO or device would stream nothing or never end).
int notRegularError(mode_t mode);

// Opens path read-only, following links, without blocking on a FIFO; only a
// regular file is kept open in *fd.
int openRegularForReading(const std::string& path, int* fd);

// Opens path for writing in one call: created with 0666 less the umask,
// cut when overwrite is set, refused with EEXIST when it exists and
// overwrite is not; a symbolic link as the last component fails.
int openForWriting(const std::string& path, bool overwrite, int* fd);

// Writes all len bytes, going on after short writes and interruptions.
int writeAll(int fd, const char* data, int len);

} // namespace kralib_content
