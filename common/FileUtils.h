// Whole-file helpers: copying between streams and files, reading a file into
// a string or a growing buffer, testing a path, and adding a line to a key file.
#pragma once

#include "common/Compiler.h"

#include <iosfwd>
#include <string>

// Copies in to its end into out in chunks of 8192 bytes: 0 when the input
// ended (or failed), -1 when writing to out failed.
KRA_EXPORT int copyStream(std::istream& in, std::ostream& out);

// Copies source over destination (created or truncated, mode 0666 less the
// umask); 0 or -1. A failed copy may leave destination partly written.
KRA_EXPORT int copyFile(const char* source, const char* destination);

// Appends the whole content of path to out; 0 or -1.
KRA_EXPORT int appendFile(const char* path, std::ostream& out);

// The content of path replaces text, or is appended to it when append is set;
// 0, or -1 when the file cannot be opened or read (text still gets what was read).
KRA_EXPORT int file2str(const char* path, std::string& text, bool append = false);

// Makes text the whole content of path (created or truncated); 0 or -1.
KRA_EXPORT int str2file(const char* path, const std::string& text);

// Reads the whole file into *buffer, a malloc'd buffer of *capacity bytes
// that the caller keeps between calls (null: one of 4096 bytes is made). The
// buffer grows by doubling and always has room for a NUL after the content.
// Returns the number of bytes read, or -1 when the file cannot be opened or
// read or the buffer cannot grow; on a failed growth the buffer and capacity
// stay as they were (still the caller's).
KRA_EXPORT int readFullFile(const char* path, char** buffer, int* capacity);

// 1 when path exists (links followed) and, for a non-zero mask, its mode has
// one of the mask's bits; else 0.
KRA_EXPORT int fentryExists(const char* path, int mask = 0);

// Adds key as a line of the key file at path unless a line equal to it is
// already there; a new file is created with mode 0600. A key holding a
// newline, carriage return or NUL is refused. 0, or -1 when refused or not written.
KRA_EXPORT int setSshKey(const char* path, const std::string& key);

// Creates path as a new empty file with mode 0600, open for reading and
// writing and close-on-exec; -1 when the name exists in any form (a planted
// file or symbolic link included). The way to use a name from
// TemporaryFile::generateTmpName.
KRA_EXPORT int createExclusiveFile(const char* path);
