// The lines of a node log, read in blocks with pread from either end and
// never mapped: a log cut by rotation while it is read (copy and truncate)
// ends the reading early instead of killing the process on the lost pages.
// Runs of '\n' and '\r' separate lines, so blank lines never appear.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <cstddef>
#include <functional>
#include <string>

namespace krasys_node {

// Bytes asked of the kernel at a time.
inline constexpr size_t kLogBlock = size_t(1) << 20;

// The length of the stamp "YYYY-MM-DDThh:mm:ss+hhmm" that opens a log line.
inline constexpr size_t kLogStampLength = 24;

// Called after each block but the last with the log's descriptor; tests cut
// the log there. Null in production.
extern KRA_EXPORT void (*afterLogBlock)(int fd);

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

// The time of each line in turn, -1 when it has none. Lines of one minute
// share all of their stamp but the seconds, and the time grows with them one
// for one: such a line is timed from the last stamp read, without parsing.
class StampClock {
public:
    long timeOf(const char* line, size_t length);

private:
    // The time read from the line itself; remembers its stamp.
    // Once a minute in a busy log: kept out of the per-line path.
    KRA_COLD long parsed(const char* line, size_t length);

    bool m_known = false;
    char m_stamp[kLogStampLength] = {}; // the last whole stamp read
    long m_stampTime = 0;
    std::string m_text; // a line without a stamp, NUL-terminated for str2time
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
