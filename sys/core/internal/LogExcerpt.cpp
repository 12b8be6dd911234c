#include "sys/core/internal/LogExcerpt.h"

#include "common/Conversions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Room for one block, or the whole log when it is smaller; left
// uninitialised, since every byte used is read first.
std::unique_ptr<char[]> blockFor(off_t size, size_t* length)
{
    *length = size_t(std::min<off_t>(off_t(krasys_node::kLogBlock), size));
    return std::unique_ptr<char[]>(new char[*length]);
}

bool isSeparator(char c)
{
    return c == '\n' || c == '\r';
}

// Reads exactly length bytes at offset: false when the log ended early or
// could not be read (it was cut while we read it).
bool readAt(int fd, char* buffer, size_t length, off_t offset)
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

// Oldest first. carry holds the start of a line that the block cut.
bool forward(int fd, off_t size, const std::function<bool(const char*, size_t)>& visit)
{
    size_t room = 0;
    std::unique_ptr<char[]> block = blockFor(size, &room);
    std::string carry;
    for (off_t offset = 0; offset < size;) {
        size_t length = size_t(std::min<off_t>(off_t(room), size - offset));
        if (!readAt(fd, block.get(), length, offset))
            return true;
        offset += off_t(length);
        const char* p = block.get();
        const char* end = p + length;
        while (p < end) {
            const char* stop = std::find_if(p, end, isSeparator);
            if (stop == end) {
                carry.append(p, end);
                break;
            }
            if (!carry.empty()) {
                carry.append(p, stop);
                if (!visit(carry.data(), carry.size()))
                    return true;
                carry.clear();
            } else if (stop > p && !visit(p, size_t(stop - p))) {
                return true;
            }
            p = std::find_if_not(stop, end, isSeparator);
        }
        if (offset < size && krasys_node::afterLogBlock)
            krasys_node::afterLogBlock(fd);
    }
    if (!carry.empty())
        visit(carry.data(), carry.size());
    return true;
}

// Newest first. carry holds the end of a line whose start lies in an
// earlier block.
bool backward(int fd, off_t size, const std::function<bool(const char*, size_t)>& visit)
{
    size_t room = 0;
    std::unique_ptr<char[]> block = blockFor(size, &room);
    std::string carry;
    for (off_t end = size; end > 0;) {
        off_t start = std::max<off_t>(0, end - off_t(room));
        size_t length = size_t(end - start);
        if (!readAt(fd, block.get(), length, start))
            return true;
        end = start;
        const char* first = block.get();
        const char* q = first + length;
        while (q > first) {
            const char* afterStop = q;
            while (afterStop > first && !isSeparator(afterStop[-1]))
                --afterStop;
            if (afterStop == first) {
                carry.insert(0, first, size_t(q - first));
                break;
            }
            if (!carry.empty()) {
                carry.insert(0, afterStop, size_t(q - afterStop));
                if (!visit(carry.data(), carry.size()))
                    return true;
                carry.clear();
            } else if (q > afterStop && !visit(afterStop, size_t(q - afterStop))) {
                return true;
            }
            q = afterStop;
            while (q > first && isSeparator(q[-1]))
                --q;
        }
        if (end > 0 && krasys_node::afterLogBlock)
            krasys_node::afterLogBlock(fd);
    }
    if (!carry.empty())
        visit(carry.data(), carry.size());
    return true;
}

} // namespace

namespace krasys_node {

void (*afterLogBlock)(int fd) = nullptr;

int forEachLogLine(int fd, bool newestFirst, const std::function<bool(const char*, size_t)>& visit)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return -1;
    if (newestFirst)
        backward(fd, info.st_size, visit);
    else
        forward(fd, info.st_size, visit);
    return 0;
}

} // namespace krasys_node

int LogParser::parse(const char* start, const char* end, long* time)
{
    m_start = start;
    m_length = unsigned(end - start + 1);
    m_text.assign(start, m_length);
    *time = str2time(m_text.c_str());
    return 0;
}

const char* LogParser::outBuf(unsigned* length) const
{
    *length = m_length;
    return m_start;
}
