// Collects the bytes a child program writes and hands them out one chunk
// (normally one line) at a time, in place and without copying.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT KRAStreamBuffer {
public:
    static const char* const defaultChunkDivider; // "\n"

    // divider: one or more divider characters; borrowed, must outlive the buffer.
    KRAStreamBuffer(int capacity, const char* divider);
    ~KRAStreamBuffer();
    KRAStreamBuffer(const KRAStreamBuffer&) = delete;
    KRAStreamBuffer& operator=(const KRAStreamBuffer&) = delete;

    // Frees the buffer and forgets every byte held.
    void clear();
    void setChunkDivider(const char* divider) { m_divider = divider; }

    // Where the next bytes go and, in *room, how many fit; null when the
    // buffer cannot be allocated. Unread bytes move to the start; a buffer
    // full of bytes without a divider is emptied (an overlong line keeps only
    // its tail).
    char* getWritePoint(int* room);
    // Records count bytes read in at the write point.
    void addReaded(int count);
    // The next chunk as a NUL-terminated text inside the buffer (the divider
    // is replaced by the NUL), or null when no divider is held. With all, the
    // rest of the data is the chunk. Valid until getWritePoint or clear.
    char* getChunk(bool all);
    // True when getChunk(false) would return a chunk.
    bool hasChunk() const { return findDivider() != nullptr; }

    // First of count bytes at data equal to a character of set, or null.
    static const void* mempbrk(const void* data, const char* set, unsigned count);

private:
    // The first divider between the read point and the data end, or null.
    char* findDivider() const;

    int m_capacity;
    int m_readPoint = 0;
    int m_dataEnd = 0;
    char* m_buffer = nullptr;
    const char* m_divider;
};
