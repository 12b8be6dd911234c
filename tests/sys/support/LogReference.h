// Node logs read the plain way, to hold the excerpt walk's quick paths to:
// runs of '\n' and '\r' separate lines, and each line is timed by str2time
// alone. Shared by the log tests and the node fuzz target.
#pragma once

#include "common/Conversions.h"

#include <algorithm>
#include <string>
#include <vector>

namespace krasystest {

// The log's lines in file order, without their separators.
inline std::vector<std::string> logLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos)
            stop = text.size();
        if (stop > start)
            lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

// The excerpt of lines timed in [from, to], each followed by "\n": in file
// order, or the newest count first when count > 0.
inline std::string plainExcerpt(std::vector<std::string> lines, long from, long to, int count)
{
    if (count > 0)
        std::reverse(lines.begin(), lines.end());
    std::string text;
    int left = count;
    for (const std::string& line : lines) {
        long time = str2time(line.c_str());
        if (time < from || time > to)
            continue;
        text += line + "\n";
        if (--left == 0 && count > 0)
            break;
    }
    return text;
}

} // namespace krasystest
