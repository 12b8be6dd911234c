/*
 * Wraps one descriptor in a stream buffer whose get and put areas are never active at once,
 * because both share the descriptor's single file position. Writing first hands back read-ahead
 * input by seeking back over it. Reading first writes out pending output. sync and seekoff use
 * these same two steps so that lseek sees the position the stream user believes in. FdInStream and
 * FdOutStream attach an owned descriptor and install this buffer only when the descriptor is
 * valid.
 */
#include "common/FdStreamBuf.h"

#include <unistd.h>

#include <cerrno>

FdStreamBuf::FdStreamBuf(int fd, bool owned)
{
    attach(fd, owned);
}

FdStreamBuf::~FdStreamBuf()
{
    detach();
}

void FdStreamBuf::attach(int fd, bool owned)
{
    detach();
    m_fd = fd;
    m_owned = owned;
}

int FdStreamBuf::detach()
{
    if (m_fd < 0)
        return 0;
    // Buffered output must reach the descriptor before it can be closed; a failed write still lets
    // the close happen, and the result is -1.
    int result = sync();
    if (m_owned && close(m_fd) != 0)
        result = -1;
    m_fd = -1;
    m_owned = false;
    // With both areas emptied, a later attach starts with no stale pointers into the buffers.
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return result;
}

bool FdStreamBuf::writeOut()
{
    const char* at = pbase();
    while (at < pptr()) {
        // write may take only part of the bytes, so the loop goes on from where the last call
        // stopped.
        ssize_t put = write(m_fd, at, size_t(pptr() - at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // On failure the unwritten bytes are dropped and the put area is emptied, so the next
            // overflow starts a fresh buffer.
            setp(nullptr, nullptr);
            return false;
        }
        at += put;
    }
    setp(m_out, m_out + kBufferSize);
    return true;
}

// Input read ahead but not consumed is given back to the descriptor's
// position, so that the next write or seek starts where the reader stands.
void FdStreamBuf::dropInput()
{
    if (gptr() < egptr())
        lseek(m_fd, -off_t(egptr() - gptr()), SEEK_CUR);
    setg(nullptr, nullptr, nullptr);
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c)
{
    if (m_fd < 0)
        return traits_type::eof();
    // Switching from reading to writing must give back the read-ahead first.
    if (gptr())
        dropInput();
    // The put area is set up lazily, on the first write after attach or after reading.
    if (!pbase())
        setp(m_out, m_out + kBufferSize);
    else if (pptr() == epptr() && !writeOut())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    // not_eof lets a flush-only call, made with eof, report success.
    return traits_type::not_eof(c);
}

FdStreamBuf::int_type FdStreamBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (m_fd < 0)
        return traits_type::eof();
    // Pending output is written before reading, so the read starts past it; the put area is then
    // dropped so writing starts anew.
    if (pbase()) {
        if (!writeOut())
            return traits_type::eof();
        setp(nullptr, nullptr);
    }
    ssize_t got;
    do {
        got = read(m_fd, m_in, kBufferSize);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    setg(m_in, m_in, m_in + got);
    return traits_type::to_int_type(*gptr());
}

int FdStreamBuf::sync()
{
    if (m_fd < 0)
        return 0;
    if (pbase() && pptr() > pbase() && !writeOut())
        return -1;
    if (gptr())
        dropInput();
    return 0;
}

FdStreamBuf::pos_type FdStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                           std::ios_base::openmode)
{
    // sync first, so that buffered output and read-ahead do not shift the offset lseek works from.
    if (m_fd < 0 || sync() != 0)
        return pos_type(off_type(-1));
    int whence = direction == std::ios_base::beg   ? SEEK_SET
                 : direction == std::ios_base::cur ? SEEK_CUR
                                                   : SEEK_END;
    off_t at = lseek(m_fd, off_t(offset), whence);
    return at < 0 ? pos_type(off_type(-1)) : pos_type(off_type(at));
}

FdStreamBuf::pos_type FdStreamBuf::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

FdInStream::FdInStream(int fd) : std::istream(nullptr)
{
    if (fd >= 0) {
        // The stream owns the descriptor: it is closed when the stream is destroyed.
        m_buffer.attach(fd, true);
        rdbuf(&m_buffer);
    }
}

FdOutStream::FdOutStream(int fd) : std::ostream(nullptr)
{
    if (fd >= 0) {
        m_buffer.attach(fd, true);
        rdbuf(&m_buffer);
    }
}

int FdOutStream::close()
{
    int result = m_buffer.detach();
    if (result != 0)
        setstate(std::ios_base::badbit);
    return result;
}
