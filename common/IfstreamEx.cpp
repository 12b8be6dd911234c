/*
 * Reads a file opened close-on-exec line by line into an owned fixed buffer: the constructor
 * attaches the descriptor to an FdStreamBuf that becomes the stream buffer, getline fills that
 * buffer and close detaches it.
 */
#include "common/IfstreamEx.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>

ifstreamEx::ifstreamEx(const char* path, int size)
    : std::istream(nullptr), m_size(size > 0 ? size : 1),
      m_buffer(new (std::nothrow) char[size_t(m_size)])
{
    // So buffer() reads as empty text before any line is read.
    if (m_buffer)
        m_buffer[0] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !m_buffer) {
        if (fd >= 0)
            ::close(fd);
        setstate(std::ios_base::failbit);
        return;
    }
    m_file.attach(fd, true);
    rdbuf(&m_file);
}

ifstreamEx::~ifstreamEx()
{
    delete[] m_buffer;
}

ifstreamEx& ifstreamEx::getline()
{
    if (!m_buffer) {
        setstate(std::ios_base::failbit);
        return *this;
    }
    std::istream::getline(m_buffer, m_size);
    return *this;
}

void ifstreamEx::close()
{
    if (m_file.detach() != 0 || !rdbuf())
        setstate(std::ios_base::failbit);
}
