// The lines of a node log, read in blocks with pread from either end and
// never mapped: a log cut by rotation while it is read (copy and truncate)
// ends the reading early instead of killing the process on the lost pages.
// Runs of '\n' and '\r' separate lines, so blank lines never appear. A long
// log read oldest first is read in pieces side by side, taken in turn by a
// few short-lived threads and by the walk itself.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace krasys_node {

// Bytes asked of the kernel at a time: few enough that the block is still
// in the processor's second-level cache when the walk reads what the kernel
// copied, many enough that the calls cost little beside the copy.
inline constexpr size_t kLogBlock = size_t(1) << 18;

// The length of the stamp "YYYY-MM-DDThh:mm:ss+hhmm" that opens a log line.
inline constexpr size_t kLogStampLength = 24;

// Bytes at a line's start that StampClock::quickTime reads: the stamp and
// the character after it. Reading blocks keep this much room past their end.
inline constexpr size_t kLogStampReach = kLogStampLength + 1;

// The instruction sets the separator scan may use, narrowest first.
enum class ScanWidth { Plain, Sse2, Avx2, Avx512 };

// Sets bit i % 64 of bits[i / 64] exactly when text[i] is '\n' or '\r', and
// clears the bits past length in the last word; bits holds (length + 63) / 64
// words. Uses the widest set the processor has, at most widest (tests hold
// every width to the plain one).
KRA_EXPORT void markLogSeparators(const char* text, size_t length, uint64_t* bits,
                                  ScanWidth widest = ScanWidth::Avx512);

// Room for the line starts of length bytes that markLogLines asks: a
// start per two bytes, and its spare writes.
inline constexpr size_t logStartsRoom(size_t length)
{
    return (length + 1) / 2 + 32;
}

// Marks the separators of text as markLogSeparators does and writes the
// offsets of its line starts to starts (logStartsRoom(length) entries), in
// order: a start is a byte that is no separator but follows one, or the
// first byte when afterSeparator. Returns their number. Uses the widest set
// the processor has, at most widest.
KRA_EXPORT size_t markLogLines(const char* text, size_t length, bool afterSeparator,
                               uint64_t* bits, uint32_t* starts,
                               ScanWidth widest = ScanWidth::Avx512);

// Hands each line (without its separators) to visit, oldest first or newest
// first, until visit returns false or the log ends. A line cut short at the
// end of a log that shrank is dropped. 0, or -1 when fd cannot be read.
KRA_EXPORT int forEachLogLine(int fd, bool newestFirst,
                              const std::function<bool(const char*, size_t)>& visit);

// The same walk, handing visit only the lines whose time (as LogParser reads
// it) lies in [from, to]: the time is judged inside the walk, so the lines
// left out cost no call.
KRA_EXPORT int forEachLogLineIn(int fd, bool newestFirst, long from, long to,
                                const std::function<bool(const char*, size_t)>& visit);

// The time of each line in turn, -1 when it has none. Within one month and
// zone the time of a stamp grows one for one with its day, hour, minute and
// second fields (out-of-range fields carry over the same way), so a line
// whose stamp shares the year, month and zone of the last one parsed is
// timed from that one by arithmetic, without parsing.
class StampClock {
public:
    // What quickTime answers when only parsing the line can tell.
    static constexpr long kUnknown = LONG_MIN;

    long timeOf(const char* line, size_t length);

    // The time of the line that starts at line, when it follows from the
    // last stamp parsed, else kUnknown. Reads kLogStampReach bytes whatever
    // the line's length; a separator among them gives kUnknown.
    long quickTime(const char* line)
    {
        uint64_t tail = load(line + kSecondsAt - 1);
        if (!m_known || ((tail ^ m_tail) & kAllButSeconds) != 0 ||
            !endsStamp(line[kLogStampLength]) || !isDigit(line[kSecondsAt]) ||
            !isDigit(line[kSecondsAt + 1]))
            return kUnknown;
        if (load(line) == m_head[0] && load(line + 8) == m_head[1])
            return m_minuteTime + twoDigits(line + kSecondsAt);
        return otherMinute(line);
    }

private:
    static constexpr size_t kSecondsAt = 17; // "YYYY-MM-DDThh:mm:" before them, the zone after
    // Over the bytes from the ':' before the seconds to the zone's end, as
    // load reads them: all but the seconds' two.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    static constexpr uint64_t kAllButSeconds = ~(uint64_t(0xffff) << 40);
#else
    static constexpr uint64_t kAllButSeconds = ~(uint64_t(0xffff) << 8);
#endif

    static uint64_t load(const char* at)
    {
        uint64_t word;
        memcpy(&word, at, sizeof(word));
        return word;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static long twoDigits(const char* at) { return (at[0] - '0') * 10 + (at[1] - '0'); }
    // Whether str2time reads the same numbers from the stamp alone as from
    // the line: the zone cannot go on through c, nor can the line.
    static bool endsStamp(char c)
    {
        return (c < '0' || c > ':') && c != '\n' && c != '\r';
    }

    // A stamp of another day, hour or minute of the same month and zone.
    // Once a minute in a busy log: kept out of the per-line path.
    KRA_COLD long otherMinute(const char* line);
    // The time read from the line itself; remembers its stamp.
    KRA_COLD long parsed(const char* line, size_t length);
    // Times the lines to come from this stamp of that time.
    void remember(const char* stamp, long time);

    bool m_known = false;
    // The last whole stamp read, in words to compare with a line's: bytes
    // 0-15 and 16-23 (':', the seconds and the zone).
    uint64_t m_head[2] = {};
    uint64_t m_tail = 0;
    long m_minuteTime = 0; // the time of its second 00
    long m_monthTime = 0;  // the time of day 00 at 00:00:00 of its month and zone
    std::string m_text;    // a line without a stamp, NUL-terminated for str2time
};

} // namespace krasys_node

// The view of one log line and its leading time stamp.
class KRA_EXPORT LogParser {
public:
    // Remembers the line from start to end inclusive and sets *time to its
    // str2time value, -1 when it has none; always 0.
    int parse(const char* start, const char* end, long* time);
    // The line's start; *length gets its length.
    const char* outBuf(unsigned* length) const;

private:
    const char* m_start = nullptr;
    unsigned m_length = 0;
    krasys_node::StampClock m_clock;
};
