// Reading a file line by line through a fixed line buffer of its own, the way
// the system reads /proc files and configuration files.
#pragma once

#include "common/Compiler.h"

#include "common/FdStreamBuf.h"

#include <istream>

// An input stream on a file opened close-on-exec. It derives from the
// standard input stream over a descriptor stream buffer (a standard file
// stream cannot open its descriptor close-on-exec) and keeps the file
// stream's is_open() and close().
class KRA_EXPORT ifstreamEx : public std::istream {
public:
    // Opens path for reading and allocates a line buffer of size bytes;
    // the stream is failed when the file cannot be opened.
    ifstreamEx(const char* path, int size);
    ~ifstreamEx() override;
    ifstreamEx(const ifstreamEx&) = delete;
    ifstreamEx& operator=(const ifstreamEx&) = delete;

    // Reads the next line into buffer(): at most size - 1 characters, NUL
    // terminated, the newline consumed and not stored. A longer line, or
    // nothing left to read, fails the stream; a last line without a newline
    // is still read and only sets end-of-file.
    ifstreamEx& getline();
    using std::istream::getline;

    char* buffer() { return m_buffer; }
    bool is_open() const { return m_file.isOpen(); }
    void close();

private:
    FdStreamBuf m_file;
    int m_size;
    char* m_buffer;
};
