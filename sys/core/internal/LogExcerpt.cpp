#include "sys/core/internal/LogExcerpt.h"

#include "common/Conversions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

// Finds the separators of one block left to right. Carriage returns are
// rare in a log, so the block is searched for the next one only once it
// has been passed: one vector scan for them over the whole block, and one
// per line for the line feed.
class SeparatorScan {
public:
    explicit SeparatorScan(const char* end) : m_end(end), m_return(nullptr) {}
    // The first separator in [p, end), or end.
    const char* next(const char* p)
    {
        if (m_return < p) {
            m_return = static_cast<const char*>(memchr(p, '\r', size_t(m_end - p)));
            if (!m_return)
                m_return = m_end;
        }
        const char* newline = static_cast<const char*>(memchr(p, '\n', size_t(m_return - p)));
        return newline ? newline : m_return;
    }

private:
    const char* m_end;
    const char* m_return; // the next '\r' at or after the last search, or end
};

// Just after the last separator in [first, q), or first when none.
const char* afterPreviousSeparator(const char* first, const char* q)
{
    const char* newline = static_cast<const char*>(memrchr(first, '\n', size_t(q - first)));
    const char* from = newline ? newline + 1 : first;
    const char* ret = static_cast<const char*>(memrchr(from, '\r', size_t(q - from)));
    return ret ? ret + 1 : from;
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
        SeparatorScan separators(end);
        while (p < end) {
            const char* stop = separators.next(p);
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
            const char* afterStop = afterPreviousSeparator(first, q);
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

// The length of the stamp "YYYY-MM-DDThh:mm:ss+hhmm".
const size_t kStampLength = 24;

// Whether the line starts with a stamp of exactly that form that ends
// before a character the zone cannot continue with (neither a digit nor
// ':'). str2time then reads the same numbers from the stamp alone as from
// the whole line, and the stamp alone takes its quick path instead of
// sscanf, which would otherwise cost the most of a long excerpt.
bool startsWithStamp(const char* line, size_t length)
{
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd+dddd";
    if (length <= kStampLength || isdigit(static_cast<unsigned char>(line[kStampLength])) ||
        line[kStampLength] == ':')
        return false;
    for (size_t i = 0; i < kStampLength; ++i) {
        char c = line[i];
        bool fits = kShape[i] == 'd'   ? isdigit(static_cast<unsigned char>(c)) != 0
                    : kShape[i] == '+' ? c == '+' || c == '-'
                                       : c == kShape[i];
        if (!fits)
            return false;
    }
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
    if (fromLastStamp(start, time))
        return 0;
    bool stamped = startsWithStamp(start, m_length);
    m_text.assign(start, stamped ? kStampLength : m_length);
    *time = str2time(m_text.c_str());
    if (stamped) {
        m_stamp = m_text;
        m_stampTime = *time;
    }
    return 0;
}

bool LogParser::fromLastStamp(const char* line, long* time) const
{
    const size_t kSeconds = 17; // "YYYY-MM-DDThh:mm:" before them, the zone after
    const size_t kZone = 19;
    if (m_stamp.empty() || m_length <= kStampLength ||
        memcmp(line, m_stamp.data(), kSeconds) != 0 ||
        memcmp(line + kZone, m_stamp.data() + kZone, kStampLength - kZone) != 0 ||
        !isdigit(static_cast<unsigned char>(line[kSeconds])) ||
        !isdigit(static_cast<unsigned char>(line[kSeconds + 1])) ||
        isdigit(static_cast<unsigned char>(line[kStampLength])) || line[kStampLength] == ':')
        return false;
    auto seconds = [](const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); };
    *time = m_stampTime - seconds(m_stamp.data() + kSeconds) + seconds(line + kSeconds);
    return true;
}

const char* LogParser::outBuf(unsigned* length) const
{
    *length = m_length;
    return m_start;
}
