/*
 * Parses and writes the class file line by line. readRanges takes pieces of at most 4095
 * characters from nextLine and gives a comment-mark line's text to the class line straight after
 * it; any other line drops that comment. isWritable admits only ranges this reader takes back
 * unchanged in the form writeRanges emits.
 */
#include "sys/node/internal/NetClasses.h"

#include "common/internal/CLocale.h"
#include "sys/internal/LineBreaks.h"

#include <cstdio>
#include <cstring>

namespace krasys_netclasses {

namespace {

const char kCommentMark[] = "#<agent>: ";
const size_t kCommentMarkLength = sizeof(kCommentMark) - 1;
const size_t kMaxLine = 4096; // longer lines are read in pieces, as the scripts' reader does
const size_t kMaxAddress = 15;

const char* skipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\v' || *text == '\f')
        ++text;
    return text;
}

bool readClassLine(const char* text, HWRange& range)
{
    char address[kMaxAddress + 1] = {};
    if (sscanf(text, "%d%*[ ]%15[0-9.]/%d", &range.classId, address, &range.prefix) != 3)
        return false;
    range.address = address;
    return true;
}

// The file's lines, cut at the reader's line length.
bool nextLine(std::istream& in, std::string& line)
{
    line.clear();
    char c;
    // Stops at 4095 characters without consuming the rest, which becomes the next piece. A '\n'
    // ends a line and is consumed, so an empty line still returns true.
    while (line.size() + 1 < kMaxLine && in.get(c)) {
        if (c == '\n')
            return true;
        line.push_back(c);
    }
    return !line.empty();
}

} // namespace

std::vector<HWRange> readRanges(std::istream& in)
{
    std::vector<HWRange> ranges;
    std::string comment;
    std::string line;
    while (nextLine(in, line)) {
        const char* text = skipBlanks(line.c_str());
        // The mark is matched only after leading blanks; everything after it, trailing blanks
        // included, becomes the comment.
        if (strncmp(text, kCommentMark, kCommentMarkLength) == 0) {
            comment = text + kCommentMarkLength;
            continue;
        }
        HWRange range;
        if (*text == '#' || !readClassLine(text, range)) {
            comment.clear();
            continue;
        }
        range.comment = comment;
        ranges.push_back(range);
    }
    return ranges;
}

bool isWritable(const HWRange& range)
{
    if (range.address.empty() || range.address.size() > kMaxAddress ||
        range.address.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    // A longer comment line would be read in two pieces.
    if (range.comment.size() + kCommentMarkLength + 1 >= kMaxLine)
        return false;
    return !krasys_files::holdsLineBreak(range.comment) &&
           range.comment.find('\0') == std::string::npos;
}

bool writeRanges(std::ostream& out, const std::vector<HWRange>& ranges)
{
    // The scripts read the class and the prefix as the C locale writes them.
    const kracommon_locale::ClassicNumbers classic(out);
    for (const HWRange& range : ranges) {
        if (!range.comment.empty())
            out << kCommentMark << range.comment << '\n';
        // The empty line after each class line reads back as one that clears the pending comment,
        // so no comment carries over to the next range.
        out << range.classId << ' ' << range.address << '/' << range.prefix << "\n\n";
    }
    return bool(out);
}

} // namespace krasys_netclasses
