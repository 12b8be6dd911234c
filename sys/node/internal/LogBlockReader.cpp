#include "sys/node/internal/LogBlockReader.h"

// The block reader owns the walk's test switch, so this is the one source
// of the node folder that defines the macro the seam's header asks for.
#define KRA_TEST_SEAMS
#include "sys/node/internal/TestSeams.h"

#include "sys/node/internal/LogExcerpt.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace krasys_node {

bool readLogAt(int fd, char* buffer, size_t length, off_t offset)
{
    while (length > 0) {
        ssize_t got = pread(fd, buffer, length, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        length -= size_t(got);
        offset += got;
    }
    return true;
}

void (*afterLogBlock)(int fd) = nullptr;

void betweenLogBlocks(int fd)
{
    if (afterLogBlock)
        afterLogBlock(fd);
}

LogBlockReader::LogBlockReader(int fd, off_t begin, off_t end)
    : m_fd(fd), m_offset(begin), m_end(std::max(begin, end))
{
    size_t room = size_t(std::min<off_t>(off_t(kLogBlock), m_end - m_offset));
    m_bytes.reset(new char[1 + room + kLogStampReach]);
    m_bits.reset(new uint64_t[(room + 63) / 64]);
    m_starts.reset(new uint32_t[logStartsRoom(room)]);
}

const LogBlockReader::Block* LogBlockReader::next()
{
    if (m_offset >= m_end || m_failed)
        return nullptr;
    if (m_handedOne)
        betweenLogBlocks(m_fd);
    size_t length = size_t(std::min<off_t>(off_t(kLogBlock), m_end - m_offset));
    char* text = m_bytes.get() + 1;
    size_t before = m_offset > 0 ? 1 : 0;
    if (!readLogAt(m_fd, text - before, length + before, m_offset - off_t(before))) {
        m_failed = true;
        return nullptr;
    }
    m_offset += off_t(length);
    m_handedOne = true;
    // The stamp reads past the end find zeros, whatever a longer block
    // left there before.
    memset(text + length, 0, kLogStampReach);
    bool afterSeparator = before == 0 || text[-1] == '\n' || text[-1] == '\r';
    size_t starts = markLogLines(text, length, afterSeparator, m_bits.get(), m_starts.get());
    m_block = Block{text, length, m_bits.get(), afterSeparator, m_starts.get(), starts};
    return &m_block;
}

} // namespace krasys_node
