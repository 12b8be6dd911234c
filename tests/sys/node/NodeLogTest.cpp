// Log excerpts of the local hardware node: one table of ranges and counts
// over a fixture log in LF, CRLF and blank-line forms; lines longer than a
// read block in both orders; the log kinds; the file form, which never
// writes through a planted link; and a log cut to nothing between two
// blocks, which ends the excerpt without a signal. The quick paths of the
// walk (wide separator scans, stamps timed without parsing) are held to the
// plain reading of every line: a scan of each width to the byte loop, and
// the walk over generated logs with lines cut at every offset of a block
// edge to a line-by-line str2time filter.
#include "sys/support/LogReference.h"
#include "sys/support/SysRoot.h"

#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/node/internal/LogExcerpt.h"
#include "sys/node/internal/TestSeams.h"
#include "sys/platform/NodeUtils.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

const long k10 = 1704103200; // 2024-01-01T10:00:00+0000
const long k11 = k10 + 3600;
const long k12 = k10 + 7200;

const std::vector<std::string> kLines = {
    "2024-01-01T10:00:00+0000 one", "2024-01-01T11:00:00+0000 two", "no stamp here",
    "2024-01-01T12:00:00+0000 three", "2024-01-01T13:00:00+0000 four"};

// The fixture log with separator between lines and no break after the last.
std::string logText(const std::string& separator)
{
    std::string text;
    for (size_t i = 0; i < kLines.size(); ++i)
        text += (i ? separator : "") + kLines[i];
    return text;
}

std::string join(const std::vector<int>& picked)
{
    std::string text;
    for (int i : picked)
        text += kLines[size_t(i)] + "\n";
    return text;
}

void putFile(const std::string& path, const std::string& text)
{
    ASSERT_EQ(mkDeepDir(path.c_str(), 0755, 1), 0);
    ASSERT_TRUE(kratest::writeFile(path, text));
}

TEST(NodeLog, RangesAndCounts)
{
    struct Case {
        const char* name;
        long from, to;
        int count;
        std::vector<int> lines;
    } cases[] = {
        {"count 3, whole range: the last three, newest first", 0, LONG_MAX, 3, {4, 3, 1}},
        {"count 0: all in file order", 0, LONG_MAX, 0, {0, 1, 3, 4}},
        {"negative count: all in file order", 0, LONG_MAX, -2, {0, 1, 3, 4}},
        {"from -1 takes the line without a stamp", -1, LONG_MAX, 0, {0, 1, 2, 3, 4}},
        {"from -2 too, newest first", -2, LONG_MAX, 2, {4, 3}},
        {"a closed range", k11, k12, 0, {1, 3}},
        {"a range holding fewer lines than count", k10, k11, 5, {1, 0}},
        {"an empty range", k12 + 1, k12 + 2, 3, {}},
    };
    const char* separators[] = {"\n", "\r\n", "\n\n\r\n\r"};
    for (const char* separator : separators) {
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      putFile(node.path() + krasys_paths::kKrpkgLog, logText(separator));
                      for (const Case& c : cases) {
                          SCOPED_TRACE(c.name);
                          std::string text;
                          ASSERT_EQ(KRAHWMSystem::getHWM()->getLog(&text, true, "krpkg", c.from,
                                                                   c.to, c.count),
                                    0);
                          EXPECT_EQ(text, join(c.lines));
                      }
                  }));
    }
}

// Lines longer than a read block, and separators at block edges, come out
// whole in both orders.
TEST(NodeLog, LinesAcrossBlocks)
{
    kratest::TempDir dir;
    std::string longLine = kLines[1] + std::string(krasys_node::kLogBlock * 2 + 17, 'x');
    std::string edge = std::string(krasys_node::kLogBlock - 30, 'y');
    std::string text = kLines[0] + "\n" + longLine + "\r\n" + "1" + edge + "\n" + kLines[3];
    putFile(dir.file("log"), text);
    for (bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst);
        std::ostringstream out;
        int count = 10;
        ASSERT_EQ(KRAHWMSystem::processLogFromFile(dir.file("log"), out, -1, LONG_MAX,
                                                   newestFirst, &count),
                  0);
        std::vector<std::string> expected = {kLines[0], longLine, "1" + edge, kLines[3]};
        if (newestFirst)
            std::reverse(expected.begin(), expected.end());
        std::string joined;
        for (const std::string& line : expected)
            joined += line + "\n";
        EXPECT_TRUE(out.str() == joined);
        EXPECT_EQ(count, 6);
    }
    std::ostringstream none;
    int count = 0;
    EXPECT_EQ(KRAHWMSystem::processLogFromFile(dir.file("missing"), none, 0, 1, false, &count), -1);
}

TEST(NodeLog, Kinds)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  KRAHWMSystem hwm;
                  std::string text;
                  EXPECT_EQ(hwm.getLog(&text, true, "kr", 0, LONG_MAX, 0), -1);
                  EXPECT_STREQ(getErrorMessage(), "cannot read VE#0 config, parameter LOGFILE");
                  EXPECT_STREQ(hwm.getLastErrorStr(), "cannot read VE#0 config, parameter LOGFILE");

                  node.access.logFile = node.path() + "/kr.log";
                  putFile(node.access.logFile, logText("\n"));
                  ASSERT_EQ(hwm.getLog(&text, true, "kr", 0, LONG_MAX, 1), 0);
                  EXPECT_EQ(text, join({4}));
                  putFile(node.path() + krasys_paths::kKrpkgCacheLog, kLines[0]);
                  ASSERT_EQ(hwm.getLog(&text, true, "krpkgcache", 0, LONG_MAX, 0), 0);
                  EXPECT_EQ(text, join({0}));

                  text = "kept";
                  EXPECT_EQ(hwm.getLog(&text, true, "other", 0, LONG_MAX, 0), -1);
                  EXPECT_EQ(text, "kept");
                  std::string path = "x", name = "y";
                  EXPECT_EQ(KRAHWMSystem::getLogPath("other", &path, &name), 0);
                  EXPECT_EQ(path, "");
                  EXPECT_EQ(name, "");
              }));
}

TEST(NodeLog, FileFormNeverFollowsALink)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  putFile(node.path() + krasys_paths::kKrpkgLog, logText("\r\n"));
                  std::string out = node.path() + "/out/";
                  ASSERT_EQ(mkDeepDir(out.c_str(), 0755, 0), 0);
                  std::string result = out;
                  ASSERT_EQ(KRAHWMSystem::getHWM()->getLog(&result, false, "krpkg", 0, LONG_MAX, 2),
                            0);
                  EXPECT_EQ(result, "krpkg.log");
                  EXPECT_EQ(kratest::readFile(out + "krpkg.log"), join({4, 3}));

                  putFile(node.path() + "/victim", "untouched");
                  ASSERT_EQ(unlink((out + "krpkg.log").c_str()), 0);
                  ASSERT_EQ(symlink((node.path() + "/victim").c_str(), (out + "krpkg.log").c_str()),
                            0);
                  result = out;
                  EXPECT_EQ(KRAHWMSystem::getHWM()->getLog(&result, false, "krpkg", 0, LONG_MAX, 2),
                            -1);
                  EXPECT_EQ(std::string(getErrorMessage()).rfind("can't open '" + out + "krpkg.log' : ", 0), 0u)
                      << getErrorMessage();
                  EXPECT_EQ(kratest::readFile(node.path() + "/victim"), "untouched");
              }));
}

// The parser reads each line's time as str2time reads the line alone, also
// where it takes a time from the stamp before or from the stamp alone.
TEST(NodeLog, ParserReadsWhatStr2timeReads)
{
    const char* lines[] = {
        "2024-01-01T10:00:59+0000 a",  "2024-01-01T10:00:05+0000 seconds back",
        "2024-01-01T10:00:07+0130 another zone", "2024-01-01T10:00:07+0130",
        "2024-01-01T10:00:08+01:30 zone with a colon", "2024-01-01T10:00:09+01301 a zone digit more",
        "2024-01-01T10:00:0x+0130 not seconds", "2024-01-01T10:01:00-0200 a minute on",
        " 2024-01-01T10:01:01-0200 a blank first", "2024-01-01T10:01:02-0200\tTab",
        "2024-13-40T25:61:61+0000 fields out of range", "no stamp", "2024-01-01T10:01:03-0200x",
        "2024-01-01T11:01:03-0200 an hour on", "2024-01-02T11:01:03-0200 a day on",
        "2024-01-00T99:99:99-0200 fields that carry over", "2024-01-00T99:99:99-0200",
        "2024-01-0xT11:01:03-0200 not a day", "2024-02-01T00:00:00-0200 a month on",
        "2024-02-01T00:00:00+0200 another zone", "2025-02-01T00:00:00+0200 a year on",
        "2025-02-01T00:00:00+0200:30 a zone with a colon after",
    };
    LogParser parser;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        long time = 0;
        std::string text(line);
        ASSERT_EQ(parser.parse(text.data(), text.data() + text.size() - 1, &time), 0);
        EXPECT_EQ(time, str2time(line));
        unsigned length = 0;
        EXPECT_EQ(parser.outBuf(&length), text.data());
        EXPECT_EQ(length, text.size());
    }
}

bool isSeparator(char c)
{
    return c == '\n' || c == '\r';
}

// Separator marks and line starts: every width gives what a byte-by-byte
// reading gives.
TEST(NodeLog, SeparatorMarksOfEveryWidth)
{
    const char alphabet[] = {'\n', '\r', 'a', '\x8a', '\x8d', '\0', '\x0b', ' '};
    std::string text;
    uint32_t seed = 7;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245 + 12345;
        text += alphabet[(seed >> 16) % sizeof(alphabet)];
    }
    using krasys_node::ScanWidth;
    for (size_t length : {0, 1, 63, 64, 65, 127, 128, 129, 1000, 4103}) {
        for (size_t offset : {0, 1, 31}) {
            const char* at = text.data() + offset;
            std::vector<uint64_t> expected((length + 63) / 64 + 1, ~uint64_t(0));
            for (size_t word = 0; word * 64 < length; ++word) {
                expected[word] = 0;
                for (size_t i = word * 64; i < std::min(length, word * 64 + 64); ++i)
                    if (at[i] == '\n' || at[i] == '\r')
                        expected[word] |= uint64_t(1) << (i % 64);
            }
            for (ScanWidth width :
                 {ScanWidth::Plain, ScanWidth::Sse2, ScanWidth::Avx2, ScanWidth::Avx512}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset
                                                << " width " << int(width));
                std::vector<uint64_t> bits(expected.size(), ~uint64_t(0));
                krasys_node::markLogSeparators(at, length, bits.data(), width);
                EXPECT_EQ(bits, expected);
                for (bool afterSeparator : {false, true}) {
                    std::vector<uint32_t> starts;
                    for (size_t i = 0; i < length; ++i)
                        if (!isSeparator(at[i]) && (i > 0 ? isSeparator(at[i - 1]) : afterSeparator))
                            starts.push_back(uint32_t(i));
                    std::vector<uint64_t> marked(expected.size(), ~uint64_t(0));
                    std::vector<uint32_t> found(krasys_node::logStartsRoom(length));
                    size_t count = krasys_node::markLogLines(at, length, afterSeparator, marked.data(),
                                                             found.data(), width);
                    found.resize(count);
                    EXPECT_EQ(found, starts) << "after a separator " << afterSeparator;
                    EXPECT_EQ(marked, expected);
                }
            }
        }
    }
}

// A generated log: stamps of many minutes, days, months and zones (fields
// out of range too), lines without a stamp or with a stamp the line goes on
// from, short lines, separator runs, a line longer than a block, and a
// filler that puts a stamped line's start cut bytes before a block edge.
std::string generatedLog(size_t cut)
{
    const size_t block = krasys_node::kLogBlock;
    std::string text = std::string(block - cut - 1, 'f') + "\n";
    uint32_t seed = uint32_t(cut) + 1;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % bound;
    };
    const char* zones[] = {"+0000", "-0200", "+0130"};
    const char* tails[] = {" krpkg: updated", "", "7 a digit goes on", ":30 a colon goes on",
                           "\tTab"};
    const char* separators[] = {"\n", "\r\n", "\n\n\r", "\r"};
    int month = 1, day = 1, hour = 10, minute = 0, second = 0;
    const char* zone = zones[0];
    char stamp[64];
    while (text.size() < 2 * block + 300000) {
        uint32_t kind = next(100);
        second += int(next(3));
        if (second > 99) {
            second = 0;
            ++minute;
        }
        if (kind < 2)
            month = 1 + int(next(12));
        else if (kind < 4)
            zone = zones[next(3)];
        else if (kind < 8)
            day = int(next(40));
        else if (kind < 12)
            hour = int(next(30));
        else if (kind < 20)
            minute = int(next(70));
        if (kind == 20)
            text += "no stamp";
        else if (kind == 21)
            text += "x";
        else if (kind == 22 && text.size() > block + 400000)
            text += "2024-03-01T10:00:00+0000 long" + std::string(block + 100, 'L');
        else {
            snprintf(stamp, sizeof(stamp), "2024-%02d-%02dT%02d:%02d:%02d%s", month, day, hour,
                     minute, second, zone);
            text += stamp;
            text += kind < 90 ? tails[0] : tails[next(5)];
        }
        text += kind < 85 ? separators[0] : separators[next(4)];
    }
    return text;
}

const long kMarch = 1709287200; // 2024-03-01T10:00:00+0000

struct Range {
    long from, to;
};

// Walks the log in file in both orders over each range and holds the lines
// to a line-by-line str2time filter of text.
void expectWalksMatch(const std::string& file, const std::string& text,
                      std::initializer_list<Range> ranges)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::string> lines = krasystest::logLines(text);
    for (const Range& range : ranges) {
        std::string expected = krasystest::plainExcerpt(lines, range.from, range.to, 0);
        for (bool newestFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "from " << range.from << " newest first " << newestFirst);
            std::vector<std::string> got;
            ASSERT_EQ(krasys_node::forEachLogLineIn(fd, newestFirst, range.from, range.to,
                                                    [&](const char* line, size_t length) {
                                                        got.emplace_back(line, length);
                                                        return true;
                                                    }),
                      0);
            if (newestFirst)
                std::reverse(got.begin(), got.end());
            std::string joined;
            for (const std::string& line : got)
                joined += line + "\n";
            EXPECT_TRUE(joined == expected);
        }
    }
    close(fd);
}

TEST(NodeLog, WalkMatchesLineByLineFilter)
{
    kratest::TempDir dir;
    for (size_t cut : {0, 1, 12, 23, 24, 25, 26, 40, 100}) {
        SCOPED_TRACE(testing::Message() << "cut " << cut);
        std::string text = generatedLog(cut);
        putFile(dir.file("log"), text);
        expectWalksMatch(dir.file("log"), text,
                         {{-1, LONG_MAX}, {0, LONG_MAX}, {kMarch - 3600, kMarch + 7200}, {kMarch, kMarch}});
    }
}

// A log long enough that the oldest-first walk reads it in pieces side by
// side: the pieces meet inside lines, at line starts and inside a line
// longer than a piece, and one piece keeps more than its thread collects.
TEST(NodeLog, LongLogWalkMatchesLineByLineFilter)
{
    kratest::TempDir dir;
    std::string text = generatedLog(3);
    text += "2024-03-01T10:00:00+0000 " + std::string(4 << 20, 'L') + "\n";
    text += generatedLog(30) + generatedLog(300);
    putFile(dir.file("log"), text);
    expectWalksMatch(dir.file("log"), text, {{-1, LONG_MAX}, {kMarch - 3600, kMarch + 7200}});
    // A walk that stops early stops the pieces' threads too.
    int fd = open(dir.file("log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::string> got;
    EXPECT_EQ(krasys_node::forEachLogLine(fd, false,
                                          [&](const char* line, size_t length) {
                                              got.emplace_back(line, length);
                                              return got.size() < 3;
                                          }),
              0);
    close(fd);
    std::vector<std::string> lines = krasystest::logLines(text);
    EXPECT_EQ(got, std::vector<std::string>(lines.begin(), lines.begin() + 3));
}

std::string cutPath;
void cutLog(int)
{
    ASSERT_EQ(truncate(cutPath.c_str(), 0), 0);
}

// Copy-and-truncate rotation while the log is read: the excerpt ends with
// whole lines from before the cut, and the process lives on.
TEST(NodeLog, LogCutBetweenBlocks)
{
    kratest::TempDir dir;
    cutPath = dir.file("log");
    std::string text;
    for (int i = 0; text.size() < 3 * krasys_node::kLogBlock; ++i)
        text += "2024-01-01T10:00:00+0000 line " + std::to_string(i) + "\n";
    for (bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst);
        putFile(cutPath, text);
        krasys_node::afterLogBlock = &cutLog;
        std::ostringstream out;
        int count = 1000000;
        EXPECT_EQ(KRAHWMSystem::processLogFromFile(cutPath, out, 0, LONG_MAX, newestFirst, &count),
                  0);
        krasys_node::afterLogBlock = nullptr;
        std::string excerpt = out.str();
        EXPECT_GT(excerpt.size(), 0u);
        EXPECT_LT(excerpt.size(), krasys_node::kLogBlock + 100);
        if (!newestFirst)
            EXPECT_EQ(excerpt, text.substr(0, excerpt.size()));
        else
            EXPECT_EQ(excerpt.rfind("2024-01-01T10:00:00+0000 line ", 0), 0u);
        EXPECT_EQ(excerpt.back(), '\n');
    }
}

} // namespace
