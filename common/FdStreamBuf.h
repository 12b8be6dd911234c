// Standard streams over a plain descriptor: lets the file classes open their
// files close-on-exec and keep the very descriptor they created.
#pragma once

#include "common/Compiler.h"

#include <istream>
#include <ostream>
#include <streambuf>

// Buffered stream buffer over one descriptor with a single file position
// shared by reading and writing (like a file stream). Seeking works on files.
class KRA_EXPORT FdStreamBuf : public std::streambuf {
public:
    FdStreamBuf() = default;
    // owned: the descriptor is closed by detach() and by the destructor.
    FdStreamBuf(int fd, bool owned);
    ~FdStreamBuf() override;
    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;

    // Uses fd from now on (the previous descriptor is detached first).
    void attach(int fd, bool owned);
    // Writes out buffered data and lets go of the descriptor, closing it when
    // owned; 0, or -1 when the data or the close failed.
    int detach();
    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    bool writeOut();
    void dropInput();

    static const int kBufferSize = 8192;
    int m_fd = -1;
    bool m_owned = false;
    char m_in[kBufferSize];
    char m_out[kBufferSize];
};

// Input stream over a descriptor it owns; failed from the start when fd < 0.
class KRA_EXPORT FdInStream : public std::istream {
public:
    explicit FdInStream(int fd);
    bool is_open() const { return m_buffer.isOpen(); }

private:
    FdStreamBuf m_buffer;
};

// Output stream over a descriptor it owns; failed from the start when fd < 0.
class KRA_EXPORT FdOutStream : public std::ostream {
public:
    explicit FdOutStream(int fd);
    bool is_open() const { return m_buffer.isOpen(); }
    // Flushes and closes; 0, or -1 when a write or the close failed.
    int close();

private:
    FdStreamBuf m_buffer;
};
