#include "sys/core/internal/LogExcerpt.h"

#include "common/Conversions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Room for one block, or the whole log when it is smaller, and for the
// stamp reads past a block's end. Zeroed once, so those reads never see
// bytes that were not written.
std::unique_ptr<char[]> blockFor(off_t size, size_t* length)
{
    *length = size_t(std::min<off_t>(off_t(krasys_node::kLogBlock), size));
    return std::unique_ptr<char[]>(new char[*length + krasys_node::kLogStampReach]());
}

bool isSeparator(char c)
{
    return c == '\n' || c == '\r';
}

const size_t kChunk = 64; // bytes per word of separator bits

// The separator bits of at most one chunk, byte by byte.
uint64_t plainBits(const char* chunk, size_t length)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < length; ++i)
        if (isSeparator(chunk[i]))
            bits |= uint64_t(1) << i;
    return bits;
}

// The bits of a last chunk shorter than kChunk, byte by byte. Each wide
// scan spells out its own loop over whole chunks: a chunk function of a
// wider instruction set is inlined only into a caller of that same set.
void markTail(const char* text, size_t length, uint64_t* bits)
{
    if (length % kChunk != 0)
        bits[length / kChunk] = plainBits(text + length / kChunk * kChunk, length % kChunk);
}

void markPlain(const char* text, size_t length, uint64_t* bits)
{
    for (size_t i = 0; i < length / kChunk; ++i)
        bits[i] = plainBits(text + i * kChunk, kChunk);
    markTail(text, length, bits);
}

#if defined(__x86_64__)
// The x86-64 baseline: four 16-byte compares per chunk.
uint64_t sse2Bits(const char* chunk)
{
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i ret = _mm_set1_epi8('\r');
    uint64_t found = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * i));
        __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, newline), _mm_cmpeq_epi8(bytes, ret));
        found |= uint64_t(uint32_t(_mm_movemask_epi8(hits))) << (16 * i);
    }
    return found;
}

void markSse2(const char* text, size_t length, uint64_t* bits)
{
    for (size_t i = 0; i < length / kChunk; ++i)
        bits[i] = sse2Bits(text + i * kChunk);
    markTail(text, length, bits);
}

// The wider sets are chosen at run time only: the library is built for the
// baseline.
__attribute__((target("avx2"))) uint64_t avx2Bits(const char* chunk)
{
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i ret = _mm256_set1_epi8('\r');
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 32));
    uint32_t lowBits = uint32_t(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, newline), _mm256_cmpeq_epi8(low, ret))));
    uint32_t highBits = uint32_t(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(high, newline), _mm256_cmpeq_epi8(high, ret))));
    return uint64_t(highBits) << 32 | lowBits;
}

__attribute__((target("avx2"))) void markAvx2(const char* text, size_t length, uint64_t* bits)
{
    for (size_t i = 0; i < length / kChunk; ++i)
        bits[i] = avx2Bits(text + i * kChunk);
    markTail(text, length, bits);
}

__attribute__((target("avx512bw"))) uint64_t avx512Bits(const char* chunk)
{
    __m512i bytes = _mm512_loadu_si512(chunk);
    return uint64_t(_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n')) |
                    _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r')));
}

__attribute__((target("avx512bw"))) void markAvx512(const char* text, size_t length,
                                                    uint64_t* bits)
{
    for (size_t i = 0; i < length / kChunk; ++i)
        bits[i] = avx512Bits(text + i * kChunk);
    markTail(text, length, bits);
}
#endif

krasys_node::ScanWidth widestAvailable()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512bw"))
        return krasys_node::ScanWidth::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return krasys_node::ScanWidth::Avx2;
    return krasys_node::ScanWidth::Sse2;
#else
    return krasys_node::ScanWidth::Plain;
#endif
}

// Words of separator bits marked, and of line starts decoded, at a time:
// 4 KiB of text, which stays in the nearest cache between the two.
const size_t kSliceWords = 64;

// The separator bits of one block, marked a slice at a time just ahead of
// the walk that reads them, so that the walk finds the slice's lines still
// in the nearest cache.
class SeparatorBits {
public:
    explicit SeparatorBits(size_t room) : m_bits((room + kChunk - 1) / kChunk) {}

    void start(const char* text, size_t length)
    {
        m_text = text;
        m_length = length;
        m_marked = 0;
    }
    // The bits of text[64 * index] onwards; index lies within the block.
    uint64_t word(size_t index)
    {
        if (index >= m_marked)
            markThrough(index);
        return m_bits[index];
    }
    // The first separator at or after at; one must follow within the block.
    size_t next(size_t at)
    {
        size_t index = at / kChunk;
        uint64_t found = word(index) & (~uint64_t(0) << (at % kChunk));
        while (found == 0)
            found = word(++index);
        return index * kChunk + size_t(__builtin_ctzll(found));
    }

private:
    void markThrough(size_t index)
    {
        size_t from = m_marked * kChunk;
        size_t to = std::min(m_length, std::max(index + 1, m_marked + kSliceWords) * kChunk);
        krasys_node::markLogSeparators(m_text + from, to - from, m_bits.data() + m_marked);
        m_marked = (to + kChunk - 1) / kChunk;
    }

    std::vector<uint64_t> m_bits;
    const char* m_text = nullptr;
    size_t m_length = 0;
    size_t m_marked = 0; // words marked so far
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

const size_t kStartsRoom = kSliceWords * kChunk / 2 + 1; // a start per two bytes, and a spare write
static_assert(krasys_node::kLogBlock <= UINT32_MAX, "block offsets fit 32 bits");

// The offsets of the line starts in count words from word on, in order:
// a start is a byte that is no separator but follows one (before tells for
// the first, and is left telling for the word after). Each word's first two
// are written whether it holds them or not, so that the usual word of a
// log, with none, one or two, costs no branch on their number; more take a
// loop. Returns the number written.
size_t lineStarts(SeparatorBits& bits, size_t word, size_t count, uint64_t& before, uint32_t* out)
{
    // A set top bit makes the count of trailing zeros defined when no start
    // is left; the offsets so written lie past those kept.
    const uint64_t kStop = uint64_t(1) << 63;
    uint32_t* next = out;
    uint64_t lastEnded = before;
    for (size_t end = word + count; word < end; ++word) {
        uint64_t separators = bits.word(word);
        uint64_t starts = ~separators & (separators << 1 | lastEnded);
        lastEnded = separators >> 63;
        uint32_t base = uint32_t(word * kChunk);
        next[0] = base + uint32_t(__builtin_ctzll(starts | kStop));
        next += starts != 0;
        starts &= starts - 1;
        next[0] = base + uint32_t(__builtin_ctzll(starts | kStop));
        next += starts != 0;
        for (starts &= starts - 1; starts != 0; starts &= starts - 1)
            *next++ = base + uint32_t(__builtin_ctzll(starts));
    }
    before = lastEnded;
    return size_t(next - out);
}

// One block of the oldest-first walk: a line starts at a byte that follows
// a separator (or carry's end, when carry is empty), so lines cost a bit
// search each and those that visit.quickSkip leaves out are never measured.
// carry holds the start of a line that an earlier block cut; the block's
// own cut line goes into it. False once visit asks to stop.
template <typename Visit>
bool forwardBlock(const char* text, size_t length, SeparatorBits& bits, std::string& carry,
                  Visit& visit)
{
    const char* cut = afterPreviousSeparator(text, text + length);
    if (cut == text) {
        carry.append(text, length);
        return true;
    }
    bits.start(text, length);
    uint64_t before = carry.empty() ? 1 : 0; // the byte before this one ended a line
    if (!carry.empty()) {
        carry.append(text, bits.next(0));
        bool more = visit(carry.data(), carry.size());
        carry.clear();
        if (!more)
            return false;
    }
    size_t end = size_t(cut - text); // lines starting before it end in the block
    size_t words = (end + kChunk - 1) / kChunk;
    uint32_t starts[kStartsRoom];
    for (size_t word = 0; word < words; word += kSliceWords) {
        size_t count = lineStarts(bits, word, std::min(kSliceWords, words - word), before, starts);
        for (size_t i = 0; i < count && starts[i] < end; ++i) {
            const char* line = text + starts[i];
            if (!visit.quickSkip(line) && !visit(line, bits.next(starts[i]) - starts[i]))
                return false;
        }
    }
    carry.assign(cut, text + length);
    return true;
}

// Oldest first.
template <typename Visit>
bool forward(int fd, off_t size, Visit&& visit)
{
    size_t room = 0;
    std::unique_ptr<char[]> block = blockFor(size, &room);
    SeparatorBits bits(room);
    std::string carry;
    for (off_t offset = 0; offset < size;) {
        size_t length = size_t(std::min<off_t>(off_t(room), size - offset));
        if (!readAt(fd, block.get(), length, offset))
            return true;
        offset += off_t(length);
        if (!forwardBlock(block.get(), length, bits, carry, visit))
            return true;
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

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the line starts with a stamp of exactly that form that ends
// before a character the zone cannot continue with (neither a digit nor
// ':'). str2time then reads the same numbers from the stamp alone as from
// the whole line, and the stamp alone takes its quick path instead of
// sscanf, which would otherwise cost the most of a long excerpt.
bool startsWithStamp(const char* line, size_t length)
{
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd+dddd";
    if (length <= kStampLength || isAsciiDigit(line[kStampLength]) || line[kStampLength] == ':')
        return false;
    for (size_t i = 0; i < kStampLength; ++i) {
        char c = line[i];
        bool fits = kShape[i] == 'd'   ? isAsciiDigit(c)
                    : kShape[i] == '+' ? c == '+' || c == '-'
                                       : c == kShape[i];
        if (!fits)
            return false;
    }
    return true;
}

// The seconds from the month's day 00 to the stamp's day and time fields.
long secondsIntoMonth(const char* stamp)
{
    auto field = [stamp](size_t at) { return (stamp[at] - '0') * 10L + (stamp[at + 1] - '0'); };
    return field(8) * 86400 + field(11) * 3600 + field(14) * 60 + field(17);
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

// Hands every line on, measured.
struct EveryLine {
    const std::function<bool(const char*, size_t)>& visit;

    bool quickSkip(const char*) const { return false; }
    bool operator()(const char* line, size_t length) const { return visit(line, length); }
};

// Hands on the lines whose time lies in [from, to]; the others are left
// out by their stamp alone, wherever it tells.
struct LinesIn {
    long from, to;
    const std::function<bool(const char*, size_t)>& visit;
    StampClock clock;

    bool quickSkip(const char* line)
    {
        long time = clock.quickTime(line);
        return time != StampClock::kUnknown && (time < from || time > to);
    }
    bool operator()(const char* line, size_t length)
    {
        long time = clock.timeOf(line, length);
        return time < from || time > to || visit(line, length);
    }
};

} // namespace

void markLogSeparators(const char* text, size_t length, uint64_t* bits, ScanWidth widest)
{
    static const ScanWidth available = widestAvailable();
    switch (std::min(widest, available)) {
#if defined(__x86_64__)
    case ScanWidth::Avx512:
        return markAvx512(text, length, bits);
    case ScanWidth::Avx2:
        return markAvx2(text, length, bits);
    case ScanWidth::Sse2:
        return markSse2(text, length, bits);
#endif
    default:
        return markPlain(text, length, bits);
    }
}

int forEachLogLine(int fd, bool newestFirst, const std::function<bool(const char*, size_t)>& visit)
{
    return walk(fd, newestFirst, EveryLine{visit});
}

int forEachLogLineIn(int fd, bool newestFirst, long from, long to,
                     const std::function<bool(const char*, size_t)>& visit)
{
    return walk(fd, newestFirst, LinesIn{from, to, visit, StampClock()});
}

long StampClock::timeOf(const char* line, size_t length)
{
    long time = length > kStampLength ? quickTime(line) : kUnknown;
    return time != kUnknown ? time : parsed(line, length);
}

long StampClock::otherMinute(const char* line)
{
    // Year and month: the first 8 bytes.
    if (memcmp(line, &m_head[0], 8) != 0 || line[10] != 'T' || line[13] != ':')
        return kUnknown;
    const size_t kClockDigits[] = {8, 9, 11, 12, 14, 15};
    for (size_t at : kClockDigits)
        if (!isDigit(line[at]))
            return kUnknown;
    long time = m_monthTime + secondsIntoMonth(line);
    remember(line, time);
    return time;
}

void StampClock::remember(const char* stamp, long time)
{
    m_head[0] = load(stamp);
    m_head[1] = load(stamp + 8);
    m_tail = load(stamp + kSecondsAt - 1);
    m_minuteTime = time - twoDigits(stamp + kSecondsAt);
    m_monthTime = time - secondsIntoMonth(stamp);
    m_known = true;
}

long StampClock::parsed(const char* line, size_t length)
{
    if (!startsWithStamp(line, length)) {
        m_text.assign(line, length);
        return str2time(m_text.c_str());
    }
    char stamp[kStampLength + 1];
    memcpy(stamp, line, kStampLength);
    stamp[kStampLength] = '\0';
    long time = str2time(stamp);
    remember(stamp, time);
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
