#include "sys/core/internal/LogExcerpt.h"

#include "common/Conversions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Room for one block, or the whole log when it is smaller; left
// uninitialised, since every byte used is read first.
std::unique_ptr<char[]> blockFor(off_t size, size_t* length)
{
    *length = size_t(std::min<off_t>(off_t(krasys_node::kLogBlock), size));
    return std::unique_ptr<char[]>(new char[*length]);
}

// Narrower than isdigit in any locale: a byte it refuses only sends the
// line the long way, through str2time.
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSeparator(char c)
{
    return c == '\n' || c == '\r';
}

// Finds the separators of one block left to right, 64 bytes at a time: each
// chunk becomes a mask of its separators, so a line costs a bit search
// rather than a search call of its own, and the block is passed once.
class SeparatorScan {
public:
    SeparatorScan(const char* begin, const char* end)
        : m_end(end), m_chunk(begin), m_bits(bitsAt(begin))
    {}
    // The first separator in [p, end), or end; p never goes back.
    const char* next(const char* p)
    {
        if (p >= m_chunk + kChunk) {
            m_chunk += (p - m_chunk) / kChunk * kChunk;
            m_bits = bitsAt(m_chunk);
        }
        uint64_t bits = m_bits & (~uint64_t(0) << (p - m_chunk));
        while (bits == 0) {
            m_chunk += kChunk;
            if (m_chunk >= m_end)
                return m_end;
            bits = m_bits = bitsAt(m_chunk);
        }
        m_bits = bits;
        return m_chunk + __builtin_ctzll(bits);
    }

private:
    static constexpr ptrdiff_t kChunk = 64;

    // Bit i set when chunk[i] is a separator; none past the end.
    uint64_t bitsAt(const char* chunk) const
    {
        if (chunk >= m_end)
            return 0;
#if defined(__SSE2__)
        if (m_end - chunk >= kChunk) {
            const __m128i newline = _mm_set1_epi8('\n');
            const __m128i ret = _mm_set1_epi8('\r');
            uint64_t bits = 0;
            for (int i = 0; i < 4; ++i) {
                __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * i));
                __m128i hits =
                    _mm_or_si128(_mm_cmpeq_epi8(bytes, newline), _mm_cmpeq_epi8(bytes, ret));
                bits |= uint64_t(uint32_t(_mm_movemask_epi8(hits))) << (16 * i);
            }
            return bits;
        }
#endif
        uint64_t bits = 0;
        ptrdiff_t length = std::min(kChunk, m_end - chunk);
        for (ptrdiff_t i = 0; i < length; ++i)
            if (isSeparator(chunk[i]))
                bits |= uint64_t(1) << i;
        return bits;
    }

    const char* m_end;
    const char* m_chunk; // the chunk m_bits describes
    uint64_t m_bits;     // separators of that chunk not yet passed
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
template <typename Visit>
bool forward(int fd, off_t size, Visit&& visit)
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
        SeparatorScan separators(p, end);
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
            for (p = stop + 1; p < end && isSeparator(*p);)
                ++p;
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
template <typename Visit>
bool backward(int fd, off_t size, Visit&& visit)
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

const size_t kStampLength = krasys_node::kLogStampLength;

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

namespace {

template <typename Visit>
int walk(int fd, bool newestFirst, Visit&& visit)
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

} // namespace

int forEachLogLine(int fd, bool newestFirst, const std::function<bool(const char*, size_t)>& visit)
{
    return walk(fd, newestFirst, visit);
}

int forEachLogLineIn(int fd, bool newestFirst, long from, long to,
                     const std::function<bool(const char*, size_t)>& visit)
{
    StampClock clock;
    return walk(fd, newestFirst, [&](const char* line, size_t length) {
        long time = clock.timeOf(line, length);
        return time < from || time > to || visit(line, length);
    });
}

long StampClock::timeOf(const char* line, size_t length)
{
    const size_t kSeconds = 17; // "YYYY-MM-DDThh:mm:" before them, the zone after
    const size_t kZone = 19;
    if (!m_known || length <= kStampLength || memcmp(line, m_stamp, kSeconds) != 0 ||
        memcmp(line + kZone, m_stamp + kZone, kStampLength - kZone) != 0 ||
        !isAsciiDigit(line[kSeconds]) || !isAsciiDigit(line[kSeconds + 1]) ||
        isdigit(static_cast<unsigned char>(line[kStampLength])) || line[kStampLength] == ':')
        return parsed(line, length);
    auto seconds = [](const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); };
    return m_stampTime - seconds(m_stamp + kSeconds) + seconds(line + kSeconds);
}

long StampClock::parsed(const char* line, size_t length)
{
    long time = -1;
    bool stamped = startsWithStamp(line, length);
    if (!stamped) {
        m_text.assign(line, length);
        return str2time(m_text.c_str());
    }
    char stamp[kStampLength + 1];
    memcpy(stamp, line, kStampLength);
    stamp[kStampLength] = '\0';
    time = str2time(stamp);
    memcpy(m_stamp, stamp, kStampLength);
    m_stampTime = time;
    m_known = true;
    return time;
}

} // namespace krasys_node

int LogParser::parse(const char* start, const char* end, long* time)
{
    m_start = start;
    m_length = unsigned(end - start + 1);
    *time = m_clock.timeOf(start, m_length);
    return 0;
}

const char* LogParser::outBuf(unsigned* length) const
{
    *length = m_length;
    return m_start;
}
