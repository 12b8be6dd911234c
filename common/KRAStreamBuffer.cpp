/*
 * Buffers bytes between a reader and a chunk consumer: getWritePoint gives free room, addReaded
 * commits the bytes read into it, and getChunk cuts out divider-ended chunks by advancing the read
 * point; the next getWritePoint moves unread bytes to the front.
 */
#include "common/KRAStreamBuffer.h"

#include <cstdlib>
#include <cstring>

const char* const KRAStreamBuffer::defaultChunkDivider = "\n";

KRAStreamBuffer::KRAStreamBuffer(int capacity, const char* divider)
    : m_capacity(capacity > 0 ? capacity : 1), m_divider(divider)
{}

KRAStreamBuffer::~KRAStreamBuffer()
{
    free(m_buffer);
}

void KRAStreamBuffer::clear()
{
    free(m_buffer);
    m_buffer = nullptr;
    m_readPoint = 0;
    m_dataEnd = 0;
}

char* KRAStreamBuffer::getWritePoint(int* room)
{
    if (!m_buffer) {
        // One byte beyond the capacity keeps room for the NUL that ends the
        // last chunk, however the buffer is filled.
        m_buffer = static_cast<char*>(malloc(m_capacity + 1));
        if (!m_buffer)
            return nullptr;
    }
    // For "ab\ncd" after one getChunk, with read point 3 and data end 5, "cd" moves to offset 0
    // and data end becomes 2.
    if (m_readPoint > 0) {
        if (m_readPoint < m_dataEnd)
            memmove(m_buffer, m_buffer + m_readPoint, m_dataEnd - m_readPoint);
        m_dataEnd -= m_readPoint;
        m_readPoint = 0;
    }
    if (m_dataEnd == m_capacity)
        m_dataEnd = 0; // a whole buffer without divider: drop it
    *room = m_capacity - m_dataEnd;
    return m_buffer + m_dataEnd;
}

void KRAStreamBuffer::addReaded(int count)
{
    m_dataEnd += count;
}

char* KRAStreamBuffer::getChunk(bool all)
{
    if (!m_buffer || m_readPoint == m_dataEnd)
        return nullptr;
    char* chunk = m_buffer + m_readPoint;
    char* divider = all ? m_buffer + m_dataEnd : findDivider();
    if (!divider)
        return nullptr;
    *divider = '\0';
    // The read point skips the NUL that replaced the divider; with all, the NUL lands at data end,
    // which may be index capacity, inside the extra byte.
    m_readPoint = all ? m_dataEnd : static_cast<int>(divider - m_buffer) + 1;
    return chunk;
}

char* KRAStreamBuffer::findDivider() const
{
    if (!m_buffer || m_readPoint == m_dataEnd)
        return nullptr;
    char* pending = m_buffer + m_readPoint;
    unsigned count = m_dataEnd - m_readPoint;
    // A single divider character is searched with memchr; several go through mempbrk.
    if (m_divider[0] != '\0' && m_divider[1] == '\0')
        return static_cast<char*>(memchr(pending, m_divider[0], count));
    return static_cast<char*>(const_cast<void*>(mempbrk(pending, m_divider, count)));
}

const void* KRAStreamBuffer::mempbrk(const void* data, const char* set, unsigned count)
{
    const char* bytes = static_cast<const char*>(data);
    for (unsigned i = 0; i < count; ++i)
        if (bytes[i] != '\0' && strchr(set, bytes[i]))
            return bytes + i;
    return nullptr;
}
