// Log excerpts of the local hardware node: one table of ranges and counts
// over a fixture log in LF, CRLF and blank-line forms; lines longer than a
// read block in both orders; the log kinds; the file form, which never
// writes through a planted link; and a log cut to nothing between two
// blocks, which ends the excerpt without a signal.
#include "sys/support/SysRoot.h"

#include "common/Conversions.h"
#include "common/ErrorMessage.h"
#include "support/TestSupport.h"
#include "sys/core/KRAHWMSystem.h"
#include "sys/core/NodeUtils.h"
#include "sys/core/internal/LogExcerpt.h"
#include "sys/core/internal/PlatformPaths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

const long k10 = 1704103200; // 2024-01-01T10:00:00+0000
// One and two hours after k10, matching the stamps of lines "two" and "three".
const long k11 = k10 + 3600;
const long k12 = k10 + 7200;

const std::vector<std::string> kLines = {
    "2024-01-01T10:00:00+0000 one", "2024-01-01T11:00:00+0000 two", "no stamp here",
    "2024-01-01T12:00:00+0000 three", "2024-01-01T13:00:00+0000 four"};

// The fixture log with separator between lines and no break after the last.
std::string logText(const std::string& separator)
{
    // The separator goes only between lines, so the last line ends the file without a break.
    std::string text;
    for (size_t i = 0; i < kLines.size(); ++i)
        text += (i ? separator : "") + kLines[i];
    return text;
}

// The expected excerpt: the picked lines in the order given, each ending in "\n", so the vector's
// order is the order the output must have.
std::string join(const std::vector<int>& picked)
{
    std::string text;
    for (int i : picked)
        text += kLines[size_t(i)] + "\n";
    return text;
}

void putFile(const std::string& path, const std::string& text)
{
    // Creates the directories leading to the file before writing it.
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
    // LF, CRLF, and a mix of empty lines and a lone '\r': every form must give the same lines,
    // each ending in "\n", with no empty line and no '\r' in the output.
    const char* separators[] = {"\n", "\r\n", "\n\n\r\n\r"};
    for (const char* separator : separators) {
        // Each separator gets a fresh node root, so the log is written anew for its rows.
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      putFile(node.path() + krasys_paths::kKrpkgLog, logText(separator));
                      for (const Case& c : cases) {
                          SCOPED_TRACE(c.name);
                          std::string text;
                          // The true argument selects the text form, which puts the excerpt into
                          // the string.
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
    // The long line spans more than two read blocks and starts with the stamp of "two".
    std::string longLine = kLines[1] + std::string(krasys_node::kLogBlock * 2 + 17, 'x');
    std::string edge = std::string(krasys_node::kLogBlock - 30, 'y');
    // The line starting "1" has no stamp, so the from of -1 below is needed to include it.
    std::string text = kLines[0] + "\n" + longLine + "\r\n" + "1" + edge + "\n" + kLines[3];
    putFile(dir.file("log"), text);
    for (bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst);
        std::ostringstream out;
        // count is read and written back: 10 asked, 4 lines written, 6 left.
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
        // Compared with == so a failure does not print strings several blocks long.
        EXPECT_TRUE(out.str() == joined);
        EXPECT_EQ(count, 6);
    }
    std::ostringstream none;
    int count = 0;
    // A missing log file gives -1.
    EXPECT_EQ(KRAHWMSystem::processLogFromFile(dir.file("missing"), none, 0, 1, false, &count), -1);
}

TEST(NodeLog, Kinds)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  KRAHWMSystem hwm;
                  std::string text;
                  // Kind "kr" needs a LOGFILE for the node; without one the error text is set and
                  // getLastErrorStr gives the same text.
                  EXPECT_EQ(hwm.getLog(&text, true, "kr", 0, LONG_MAX, 0), -1);
                  EXPECT_STREQ(getErrorMessage(), "cannot read VE#0 config, parameter LOGFILE");
                  EXPECT_STREQ(hwm.getLastErrorStr(), "cannot read VE#0 config, parameter LOGFILE");

                  node.access.logFile = node.path() + "/kr.log";
                  putFile(node.access.logFile, logText("\n"));
                  // Count 1 gives only the newest line.
                  ASSERT_EQ(hwm.getLog(&text, true, "kr", 0, LONG_MAX, 1), 0);
                  EXPECT_EQ(text, join({4}));
                  putFile(node.path() + krasys_paths::kKrpkgCacheLog, kLines[0]);
                  // "krpkgcache" is read from its fixed path under the node root.
                  ASSERT_EQ(hwm.getLog(&text, true, "krpkgcache", 0, LONG_MAX, 0), 0);
                  EXPECT_EQ(text, join({0}));

                  text = "kept";
                  // An unknown kind gives -1 and leaves the text as it was, while getLogPath
                  // answers 0 with both outputs cleared.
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
                  // In the file form the string holds the output directory going in and the
                  // written file's name coming out.
                  std::string out = node.path() + "/out/";
                  ASSERT_EQ(mkDeepDir(out.c_str(), 0755, 0), 0);
                  std::string result = out;
                  ASSERT_EQ(KRAHWMSystem::getHWM()->getLog(&result, false, "krpkg", 0, LONG_MAX, 2),
                            0);
                  EXPECT_EQ(result, "krpkg.log");
                  EXPECT_EQ(kratest::readFile(out + "krpkg.log"), join({4, 3}));

                  putFile(node.path() + "/victim", "untouched");
                  // A link planted under the output name makes getLog fail with "can't open"
                  // rather than write through it, and the link's target stays untouched.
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
    };
    LogParser parser;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        long time = 0;
        std::string text(line);
        // The second pointer is the line's last character, not one past it.
        ASSERT_EQ(parser.parse(text.data(), text.data() + text.size() - 1, &time), 0);
        EXPECT_EQ(time, str2time(line));
        unsigned length = 0;
        // outBuf gives back the same buffer with the full length, so the parser passes each line
        // through unchanged.
        EXPECT_EQ(parser.outBuf(&length), text.data());
        EXPECT_EQ(length, text.size());
    }
}

// A global because the hook receives only an int and so has no other way to find the file.
std::string cutPath;
void cutLog(int)
{
    // Truncates the log to nothing, as copy-and-truncate rotation would.
    ASSERT_EQ(truncate(cutPath.c_str(), 0), 0);
}

// Copy-and-truncate rotation while the log is read: the excerpt ends with
// whole lines from before the cut, and the process lives on.
TEST(NodeLog, LogCutBetweenBlocks)
{
    kratest::TempDir dir;
    cutPath = dir.file("log");
    std::string text;
    // More than three blocks of log, so data remains unread when the hook cuts the file after the
    // first block.
    for (int i = 0; text.size() < 3 * krasys_node::kLogBlock; ++i)
        text += "2024-01-01T10:00:00+0000 line " + std::to_string(i) + "\n";
    for (bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst);
        putFile(cutPath, text);
        // The hook is set only around this read and cleared after it, so other reads in the
        // process are not cut.
        krasys_node::afterLogBlock = &cutLog;
        std::ostringstream out;
        int count = 1000000;
        EXPECT_EQ(KRAHWMSystem::processLogFromFile(cutPath, out, 0, LONG_MAX, newestFirst, &count),
                  0);
        krasys_node::afterLogBlock = nullptr;
        std::string excerpt = out.str();
        EXPECT_GT(excerpt.size(), 0u);
        // Only what was read before the cut comes out: more than nothing and under one block plus
        // a line.
        EXPECT_LT(excerpt.size(), krasys_node::kLogBlock + 100);
        // In file order the excerpt is the start of the log. Newest first, it begins on a whole
        // stamped line, and in both orders it ends with a newline, so no partial line is written.
        if (!newestFirst)
            EXPECT_EQ(excerpt, text.substr(0, excerpt.size()));
        else
            EXPECT_EQ(excerpt.rfind("2024-01-01T10:00:00+0000 line ", 0), 0u);
        EXPECT_EQ(excerpt.back(), '\n');
    }
}

} // namespace
