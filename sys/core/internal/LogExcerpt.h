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

// Called after each block but the last with the log's descriptor; tests cut
// the log there. Null in production.
extern KRA_EXPORT void (*afterLogBlock)(int fd);

// Hands each line (without its separators) to visit, oldest first or newest
// first, until visit returns false or the log ends. A line cut short at the
// end of a log that shrank is dropped. 0, or -1 when fd cannot be read.
KRA_EXPORT int forEachLogLine(int fd, bool newestFirst,
                              const std::function<bool(const char*, size_t)>& visit);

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
    // The time of a line whose stamp differs from the last one read only in
    // its seconds; false when it does not.
    bool fromLastStamp(const char* line, long* time) const;

    const char* m_start = nullptr;
    unsigned m_length = 0;
    std::string m_text; // the line NUL-terminated, for str2time
    // The last whole stamp read and its time: lines of one minute share all
    // but the seconds, and the time grows with them one for one.
    std::string m_stamp;
    long m_stampTime = 0;
};
