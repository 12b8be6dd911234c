#include "sys/node/internal/LogExcerpt.h"

#include "sys/node/internal/LogBlockReader.h"

#include "common/Conversions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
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

// The separator bits of one block, marked as it was read.
class SeparatorBits {
public:
    explicit SeparatorBits(const krasys_node::LogBlockReader::Block& block) : m_bits(block.bits) {}

    // The bits of text[64 * index] onwards; index lies within the block.
    uint64_t word(size_t index) const { return m_bits[index]; }
    // The first separator at or after at; one must follow within the block.
    size_t next(size_t at) const
    {
        size_t index = at / kChunk;
        uint64_t found = word(index) & (~uint64_t(0) << (at % kChunk));
        while (found == 0)
            found = word(++index);
        return index * kChunk + size_t(__builtin_ctzll(found));
    }

private:
    const uint64_t* m_bits;
};

// Just after the last separator in [first, q), or first when none.
const char* afterPreviousSeparator(const char* first, const char* q)
{
    const char* newline = static_cast<const char*>(memrchr(first, '\n', size_t(q - first)));
    const char* from = newline ? newline + 1 : first;
    const char* ret = static_cast<const char*>(memrchr(from, '\r', size_t(q - from)));
    return ret ? ret + 1 : from;
}

static_assert(krasys_node::kLogBlock <= UINT32_MAX, "block offsets fit 32 bits");

// The starts among one word's bytes: bytes that are no separator but
// follow one (lastEnded tells for the first, and is left telling for the
// next word).
uint64_t startsOf(uint64_t separators, uint64_t& lastEnded)
{
    uint64_t starts = ~separators & (separators << 1 | lastEnded);
    lastEnded = separators >> 63;
    return starts;
}

// The offsets of the starts in the marked words, each word's first two
// written whether it holds them or not, so that the usual word of a log,
// with none, one or two, costs no branch on their number; more take a loop.
// Starts past length (in the last word's unmarked bits) are written too.
size_t plainLineStarts(const uint64_t* bits, size_t length, uint64_t lastEnded, uint32_t* out)
{
    // A set top bit makes the count of trailing zeros defined when no start
    // is left; the offsets so written lie past those kept.
    const uint64_t kStop = uint64_t(1) << 63;
    uint32_t* next = out;
    for (size_t word = 0; word * kChunk < length; ++word) {
        uint64_t starts = startsOf(bits[word], lastEnded);
        uint32_t base = uint32_t(word * kChunk);
        next[0] = base + uint32_t(__builtin_ctzll(starts | kStop));
        next += starts != 0;
        starts &= starts - 1;
        next[0] = base + uint32_t(__builtin_ctzll(starts | kStop));
        next += starts != 0;
        for (starts &= starts - 1; starts != 0; starts &= starts - 1)
            *next++ = base + uint32_t(__builtin_ctzll(starts));
    }
    return size_t(next - out);
}


} // namespace

namespace krasys_node {

size_t markLogLines(const char* text, size_t length, bool afterSeparator, uint64_t* bits,
                    uint32_t* starts, ScanWidth widest)
{
    markLogSeparators(text, length, bits, widest);
    size_t count = plainLineStarts(bits, length, afterSeparator ? 1 : 0, starts);
    while (count > 0 && starts[count - 1] >= length)
        --count;
    return count;
}

} // namespace krasys_node

namespace {

typedef krasys_node::LogBlockReader LogBlockReader;
typedef LogBlockReader::Block Block;
typedef std::function<bool(const char*, size_t)> Visit;

// A log of at least this many blocks is walked in pieces of at least
// kPieceBlocks side by side, by a few short-lived threads besides the
// walk's own: the kernel's copies and the line judging of one piece then
// run beside those of the others.
const size_t kSharedFrom = 16;
const size_t kPieceBlocks = 8;

// Threads at most, the walk's own among them, and pieces per thread: many
// more pieces than threads, taken in turn by whichever thread is free, so
// that a thread the scheduler holds back on a loaded node holds back one
// piece, not a fixed share of the log.
const size_t kThreadsAtMost = 8;
const size_t kPiecesPerThread = 4;

// The bytes of kept lines a piece's thread collects at most; the walk goes
// on from there itself, so that a walk that keeps most of a long log does
// not hold it all.
const size_t kCollectedAtMost = size_t(1) << 20;

// The lines of one block that filter keeps, as pairs of offset and length
// in kept: the block's line starts were found as it was read, so the lines
// that quickSkip leaves out are never measured.
// The line the block's end cuts is left to the caller, like the one an
// earlier block cut.
template <typename Filter>
void keepLines(const Block& block, size_t end, const Filter& filter, krasys_node::StampClock& clock,
               std::vector<uint32_t>& kept)
{
    kept.clear();
    const char* text = block.text;
    SeparatorBits bits(block);
    const uint32_t* last = std::lower_bound(block.starts, block.starts + block.startCount, uint32_t(end));
    for (const uint32_t* start = block.starts; start < last; ++start) {
        const char* line = text + *start;
        if (filter.quickSkip(clock, line))
            continue;
        size_t length = bits.next(*start) - *start;
        if (filter.keeps(clock, line, length)) {
            kept.push_back(*start);
            kept.push_back(uint32_t(length));
        }
    }
}

// One stretch of the oldest-first walk, its blocks in order.
template <typename Filter>
struct Stretch {
    explicit Stretch(const Filter& judge) : filter(judge) {}

    const Filter& filter;
    krasys_node::StampClock clock;
    std::vector<uint32_t> kept;
    // The start of a line that the last block cut.
    std::string carry;
    // Whether the stretch began inside a line whose end is still to come
    // (it is in carry so far); it then goes to head, for the walk that saw
    // the line's start.
    bool inHead = false;
    std::string head;

    // Hands the lines of the blocks to sink while more() allows another
    // block; false once sink asks to stop.
    template <typename Sink, typename More>
    bool walk(LogBlockReader& blocks, Sink&& sink, More&& more)
    {
        while (more()) {
            const Block* block = blocks.next();
            if (!block)
                return true;
            if (!step(*block, sink))
                return false;
        }
        return true;
    }

    template <typename Sink>
    bool step(const Block& block, Sink& sink)
    {
        const char* text = block.text;
        const char* cut = afterPreviousSeparator(text, text + block.length);
        if (block.afterSeparator)
            inHead = false;
        if (cut == text) {
            carry.append(text, block.length);
            return true;
        }
        if (!block.afterSeparator) {
            carry.append(text, SeparatorBits(block).next(0));
            if (inHead)
                head.swap(carry);
            else if (filter.keeps(clock, carry.data(), carry.size()) &&
                     !sink(carry.data(), carry.size()))
                return false;
            carry.clear();
            inHead = false;
        }
        keepLines(block, size_t(cut - text), filter, clock, kept);
        for (size_t i = 0; i < kept.size(); i += 2)
            if (!sink(text + kept[i], kept[i + 1]))
                return false;
        carry.assign(cut, text + block.length);
        return true;
    }
};

// A piece after the first, walked by a thread into memory unless the walk
// comes to it first.
template <typename Filter>
struct Piece {
    Piece(int log, off_t from, off_t to, const std::atomic<bool>& stopAll, const Filter& filter)
        : fd(log), begin(from), end(to), stop(stopAll), stretch(filter)
    {
    }

    int fd;
    off_t begin, end;
    const std::atomic<bool>& stop;
    Stretch<Filter> stretch;
    std::string lines; // the kept lines back to back
    std::vector<uint32_t> lengths;
    off_t stoppedAt = 0; // where the walk goes on
    bool failed = false;
    // Set by whoever takes the piece: a thread, or the walk itself.
    std::atomic<bool> taken{false};
    bool walked = false; // under the pieces' lock

    bool take() { return !taken.exchange(true); }
    void collect()
    {
        LogBlockReader blocks(fd, begin, end);
        stretch.inHead = true;
        auto keep = [this](const char* line, size_t length) {
            lines.append(line, length);
            lengths.push_back(uint32_t(length));
            return true;
        };
        stretch.walk(blocks, keep, [this] {
            return !stop.load(std::memory_order_relaxed) && lines.size() < kCollectedAtMost;
        });
        stoppedAt = blocks.offset();
        failed = blocks.failed();
    }
};

// The pieces of one walk and the threads that take them in turn, stopped
// and joined however the walk ends.
template <typename Filter>
struct Pieces {
    std::atomic<bool> stop{false};
    std::deque<Piece<Filter>> all;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable walked;
    std::vector<pthread_t> threads;

    ~Pieces()
    {
        stop = true;
        for (pthread_t thread : threads)
            pthread_join(thread, nullptr);
    }

    static void* run(void* self)
    {
        static_cast<Pieces*>(self)->work();
        return nullptr;
    }
    void work()
    {
        while (!stop.load(std::memory_order_relaxed) && walkOne()) {
        }
    }
    // Walks the next piece that no one has taken; false when none is left.
    bool walkOne()
    {
        for (size_t i = next++; i < all.size(); i = next++) {
            Piece<Filter>& piece = all[i];
            if (!piece.take())
                continue;
            piece.collect();
            std::lock_guard<std::mutex> hold(lock);
            piece.walked = true;
            walked.notify_all();
            return true;
        }
        return false;
    }
    void start(size_t count)
    {
        // Signals stay with the threads that wait for them.
        sigset_t every, before;
        sigfillset(&every);
        pthread_sigmask(SIG_SETMASK, &every, &before);
        for (size_t i = 0; i < count; ++i) {
            pthread_t thread;
            if (pthread_create(&thread, nullptr, &run, this) != 0)
                break;
            threads.push_back(thread);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // Whether a thread walked the piece, or the walk has it to itself. While
    // the piece is being walked, the walk walks pieces further on instead of
    // sleeping: on a loaded node a thread that sleeps waits long to run
    // again.
    bool walkedByThread(Piece<Filter>& piece)
    {
        if (piece.take())
            return false;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (piece.walked)
                    return true;
            }
            if (!walkOne())
                break;
        }
        std::unique_lock<std::mutex> hold(lock);
        walked.wait(hold, [&piece] { return piece.walked; });
        return true;
    }
};

// Takes over a piece: the line that crossed into it, the lines its thread
// kept, and the rest of it if the thread stopped early or none took it.
// False when the walk ends here.
template <typename Filter>
bool takeOver(int fd, Pieces<Filter>& pieces, Piece<Filter>& piece, Stretch<Filter>& walk,
              const Visit& visit)
{
    bool ran = pieces.walkedByThread(piece);
    off_t from = ran ? piece.stoppedAt : piece.begin;
    if (ran) {
        Stretch<Filter>& theirs = piece.stretch;
        if (theirs.inHead) {
            // Not one separator: the piece goes on the line before.
            walk.carry += theirs.carry;
        } else {
            walk.carry += theirs.head;
            if (!walk.carry.empty() && walk.filter.keeps(walk.clock, walk.carry.data(), walk.carry.size()) &&
                !visit(walk.carry.data(), walk.carry.size()))
                return false;
            const char* line = piece.lines.data();
            for (uint32_t length : piece.lengths) {
                if (!visit(line, length))
                    return false;
                line += length;
            }
            walk.carry.swap(theirs.carry);
        }
        if (piece.failed)
            return false;
    }
    LogBlockReader rest(fd, from, piece.end);
    return walk.walk(rest, visit, [] { return true; }) && !rest.failed();
}

// The processors this process may run on, at most kThreadsAtMost.
size_t threadsToUse()
{
    cpu_set_t usable;
    size_t count = sched_getaffinity(0, sizeof(usable), &usable) == 0 ? size_t(CPU_COUNT(&usable)) : 1;
    return std::max<size_t>(1, std::min(count, kThreadsAtMost));
}

// Oldest first.
template <typename Filter>
void forward(int fd, off_t size, const Filter& filter, const Visit& visit)
{
    size_t blocks = size_t((size + off_t(krasys_node::kLogBlock) - 1) / off_t(krasys_node::kLogBlock));
    size_t threads = threadsToUse();
    size_t count = blocks >= kSharedFrom ? std::min(blocks / kPieceBlocks, threads * kPiecesPerThread) : 1;
    auto boundary = [&](size_t i) {
        return i == count ? size : off_t(blocks * i / count * krasys_node::kLogBlock);
    };
    Pieces<Filter> pieces;
    for (size_t i = 1; i < count; ++i)
        pieces.all.emplace_back(fd, boundary(i), boundary(i + 1), pieces.stop, filter);
    pieces.start(std::min(threads - 1, pieces.all.size()));
    Stretch<Filter> walk(filter);
    LogBlockReader first(fd, 0, boundary(1));
    if (!walk.walk(first, visit, [] { return true; }) || first.failed())
        return;
    for (Piece<Filter>& piece : pieces.all)
        if (!takeOver(fd, pieces, piece, walk, visit))
            return;
    if (!walk.carry.empty() && filter.keeps(walk.clock, walk.carry.data(), walk.carry.size()))
        visit(walk.carry.data(), walk.carry.size());
}

// Newest first. carry holds the end of a line whose start lies in an
// earlier block.
template <typename Filter>
void backward(int fd, off_t size, const Filter& filter, const Visit& visit)
{
    krasys_node::StampClock clock;
    auto pass = [&](const char* line, size_t length) {
        return !filter.keeps(clock, line, length) || visit(line, length);
    };
    size_t room = 0;
    std::unique_ptr<char[]> block = blockFor(size, &room);
    std::string carry;
    for (off_t end = size; end > 0;) {
        off_t start = std::max<off_t>(0, end - off_t(room));
        size_t length = size_t(end - start);
        if (!krasys_node::readLogAt(fd, block.get(), length, start))
            return;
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
                if (!pass(carry.data(), carry.size()))
                    return;
                carry.clear();
            } else if (q > afterStop && !pass(afterStop, size_t(q - afterStop))) {
                return;
            }
            q = afterStop;
            while (q > first && isSeparator(q[-1]))
                --q;
        }
        if (end > 0)
            krasys_node::betweenLogBlocks(fd);
    }
    if (!carry.empty())
        pass(carry.data(), carry.size());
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

namespace {

// Lets every line through.
struct EveryLine {
    bool quickSkip(StampClock&, const char*) const { return false; }
    bool keeps(StampClock&, const char*, size_t) const { return true; }
};

// Lets through the lines whose time lies in [from, to]; the others are left
// out by their stamp alone, wherever it tells.
struct LinesIn {
    long from, to;

    bool quickSkip(StampClock& clock, const char* line) const
    {
        long time = clock.quickTime(line);
        return time != StampClock::kUnknown && (time < from || time > to);
    }
    bool keeps(StampClock& clock, const char* line, size_t length) const
    {
        long time = clock.timeOf(line, length);
        return time >= from && time <= to;
    }
};

template <typename Filter>
int walk(int fd, bool newestFirst, const Filter& filter, const Visit& visit)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return -1;
    if (newestFirst)
        backward(fd, info.st_size, filter, visit);
    else
        forward(fd, info.st_size, filter, visit);
    return 0;
}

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
    return walk(fd, newestFirst, EveryLine(), visit);
}

int forEachLogLineIn(int fd, bool newestFirst, long from, long to,
                     const std::function<bool(const char*, size_t)>& visit)
{
    return walk(fd, newestFirst, LinesIn{from, to}, visit);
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
