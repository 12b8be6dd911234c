/*
 * Tests a Logger that writes prefixed lines to a per-day file in a given directory and echoes each
 * line to standard error with only its level name. Most tests run inside a child process through
 * EXPECT_IN_CHILD or runInChild. There they set the global debug_level threshold, redirect
 * standard error, or change locale, time zone or mounts without touching the test runner. Checks
 * cover the prefix format, threshold and level names, cutting of long lines, a missing directory,
 * one write per echoed line, the file switch when the date changes, and lines from concurrent
 * threads and processes staying whole.
 */
#include "common/Logger.h"
#include "PrivateMounts.h"
#include "common/AgentPaths.h"
#include "support/HostLocale.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using kratest::linesOf;

namespace {

// Prefix fields, in order: the date, with a year field that may hold spaces; the time to
// milliseconds; the level name in parentheses plus a space; the pid; and a thread id that may be
// negative.
const char kPrefixPattern[] =
    "T=[ 0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}; L=[(a-z)]+ ; "
    "PID=[0-9]+; TID=-?[0-9]+; ";

// True when text matches the extended regular expression pattern whole.
bool matches(const std::string& text, const std::string& pattern)
{
    regex_t compiled;
    // Anchors the pattern at both ends so it must match the whole text. A pattern that fails to
    // compile counts as no match.
    if (regcomp(&compiled, ("^" + pattern + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

std::string todayFileName()
{
    // Names the file after today's local date in the same form the Logger uses, such as
    // 2024.01.05-compat.log.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[64];
    snprintf(name, sizeof(name), "%04d.%02d.%02d-compat.log", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday);
    return name;
}

// Sends standard error of this (child) process to path.
void captureStderr(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // dup2 does not carry O_CLOEXEC over to fd 2, so the redirected standard error survives an
    // exec.
    dup2(fd, 2);
    close(fd);
}

class LoggerTest : public ::testing::Test {
protected:
    kratest::TempDir dir;
    // Ends in a slash because the Logger's current file is this string followed directly by the
    // file name.
    std::string directory = dir.path() + "/";
    std::string todayFile() const { return directory + todayFileName(); }
};

void printAt(Logger& logger, const struct timeval& when, int level, const char* format, ...)
    KRA_PRINTF(4, 5);
void printAt(Logger& logger, const struct timeval& when, int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Passes a caller-chosen time to the logger, so tests can place lines on any date.
    logger.printAt(when, level, format, arguments);
    va_end(arguments);
}

} // namespace

TEST_F(LoggerTest, LineFormatInTodaysFile)
{
    // Level 1 is named (error). The mode check masks out group and other write bits, so the result
    // holds under a umask of 022 or 0.
    EXPECT_IN_CHILD({
        debug_level = 3;
        Logger logger(directory.c_str());
        logger.put(1, "hello %d %s", 42, "world");
        EXPECT_EQ(todayFile(), logger.currentFile());
        std::string text = kratest::readFile(todayFile());
        EXPECT_TRUE(matches(text, std::string(kPrefixPattern) + "hello 42 world\n")) << text;
        EXPECT_NE(std::string::npos,
                  text.find("; L=(error) ; PID=" + std::to_string(getpid()) + "; "));
        struct stat info;
        ASSERT_EQ(0, stat(todayFile().c_str(), &info));
        EXPECT_EQ(0644u, info.st_mode & 0777 & ~0022u);
    });
}

// A log line, in the file and on standard error, reads the same whatever
// locale the program set.
class LoggerInAnyLocale : public LoggerTest,
                          public testing::WithParamInterface<kratest::HostLocaleBy> {};

// %.2f and the grouping flag in %'d must print as in the C locale, with no comma decimal and no
// thousands separator, both in the file and in the echo.
TEST_P(LoggerInAnyLocale, NumbersAsInC)
{
    ASSERT_FALSE(kratest::commaLocale().empty()); // made here, not in the child
    EXPECT_IN_CHILD({
        kratest::HostLocale host(GetParam());
        ASSERT_TRUE(host.ok());
        captureStderr(dir.file("stderr"));
        debug_level = 3;
        Logger logger(directory.c_str());
        logger.put(1, "load %.2f of %'d", 2.25, 8080);
        EXPECT_NE(std::string::npos, kratest::readFile(todayFile()).find("load 2.25 of 8080\n"));
        EXPECT_EQ("(error) load 2.25 of 8080\n", kratest::readFile(dir.file("stderr")));
    });
}

INSTANTIATE_TEST_SUITE_P(Host, LoggerInAnyLocale, kratest::kHostLocales, kratest::hostLocaleName);

TEST_F(LoggerTest, ThresholdAndLevelNames)
{
    struct Case {
        int threshold;
        int level;
        const char* name; // nullptr: nothing written or echoed
    };
    // Per the cases, a line is written only when its level is at most the threshold, including
    // negative levels under a negative threshold. Levels 0 through 6 have the names shown, and any
    // other level is (unknown).
    const Case cases[] = {
        {-1, 0, nullptr},      {-1, 1, nullptr},       {-1, -1, "(unknown) "}, {3, 3, "(info) "},
        {3, 4, nullptr},       {0, 0, "(undefined) "}, {6, 2, "(warning) "},   {6, 4, "(debug) "},
        {6, 5, "(packet) "},   {6, 6, "(packets) "},   {9, 9, "(unknown) "},   {9, 7, "(unknown) "},
        {1, -5, "(unknown) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threshold << " " << c.level);
        EXPECT_IN_CHILD({
            unlink(todayFile().c_str());
            captureStderr(dir.file("stderr"));
            debug_level = c.threshold;
            Logger logger(directory.c_str());
            logger.put(c.level, "text %s", "x");
            std::string text = kratest::readFile(todayFile());
            std::string echo = kratest::readFile(dir.file("stderr"));
            if (!c.name) {
                EXPECT_EQ("", text);
                EXPECT_EQ("", echo);
            } else {
                EXPECT_NE(std::string::npos, text.find(std::string("; L=") + c.name + "; PID="));
                EXPECT_EQ(std::string(c.name) + "text x\n", echo);
            }
        });
    }
    // put without a level is logged as (undefined), the name of level 0, and only when the
    // threshold is 0 or more.
    for (int threshold : {-1, 0, 5}) {
        EXPECT_IN_CHILD({
            unlink(todayFile().c_str());
            debug_level = threshold;
            Logger logger(directory.c_str());
            logger.put("plain %d", threshold);
            std::string text = kratest::readFile(todayFile());
            EXPECT_EQ(threshold >= 0, text.find("L=(undefined) ; ") != std::string::npos);
        });
    }
}

TEST_F(LoggerTest, LongLineCutAtFixedLength)
{
    // The prefix length is taken from a one-character message. room is the space left for text and
    // newline within kTextLimit. A text of room - 1 characters plus the newline fills exactly
    // kTextLimit. Longer texts are cut to room - 1 characters followed by "..." and a newline,
    // giving kTextLimit + 3 bytes.
    EXPECT_IN_CHILD({
        captureStderr(dir.file("stderr"));
        debug_level = 6;
        Logger logger(directory.c_str());
        logger.put(1, "x");
        size_t prefix = kratest::readFile(todayFile()).size() - 2; // "x\n"
        unlink(todayFile().c_str());
        size_t room = Logger::kTextLimit - prefix;

        std::string fits(room - 1, 'a');
        logger.put(1, "%s", fits.c_str());
        std::string whole = kratest::readFile(todayFile());
        EXPECT_EQ(size_t(Logger::kTextLimit), whole.size());
        EXPECT_EQ(fits + "\n", whole.substr(prefix));
        unlink(todayFile().c_str());

        for (size_t length : {room, room + 1, size_t(10000)}) {
            std::string text(length, 'b');
            logger.put(1, "%s", text.c_str());
            std::string cut = kratest::readFile(todayFile());
            EXPECT_EQ(size_t(Logger::kTextLimit - 1 + 3 + 1), cut.size()) << length;
            EXPECT_EQ(std::string(room - 1, 'b') + "...\n", cut.substr(prefix));
            unlink(todayFile().c_str());
        }
        // The echo carries neither prefix nor cut.
        std::string echo = kratest::readFile(dir.file("stderr"));
        EXPECT_NE(std::string::npos, echo.find("(error) " + std::string(10000, 'b') + "\n"));
    });
}

TEST_F(LoggerTest, MissingDirectoryStillEchoes)
{
    // Although the log file cannot be opened, each line still reaches standard error, and a failed
    // first line does not stop the second.
    EXPECT_IN_CHILD({
        captureStderr(dir.file("stderr"));
        debug_level = 1;
        std::string missing = dir.path() + "/no/such/";
        Logger logger(missing.c_str());
        logger.put(1, "lost %d", 1);
        logger.put(1, "lost %d", 2);
        EXPECT_EQ("(error) lost 1\n(error) lost 2\n", kratest::readFile(dir.file("stderr")));
    });
}

// The echo reaches standard error in one write, so that output of another
// process cannot land inside a line (and a line costs one system call): a
// packet-mode pipe gives back each write as one read. 3000 characters take
// the echo past its stack buffer.
TEST_F(LoggerTest, EchoIsOneWritePerLine)
{
    EXPECT_IN_CHILD({
        int ends[2];
        if (pipe2(ends, O_DIRECT | O_CLOEXEC) != 0)
            GTEST_SKIP() << "no packet-mode pipes here";
        dup2(ends[1], 2);
        close(ends[1]);
        debug_level = 3;
        std::string missing = dir.path() + "/no/such/";
        Logger logger(missing.c_str());
        for (size_t length : {size_t(5), size_t(3000)}) {
            std::string text(length, 't');
            logger.put(3, "%s", text.c_str());
            char got[4096];
            // A single read returns exactly one write from the packet-mode pipe. The
            // 3000-character line plus "(info) " and a newline fits in 4096 bytes.
            ssize_t n = read(ends[0], got, sizeof(got));
            EXPECT_EQ("(info) " + text + "\n", std::string(got, n > 0 ? size_t(n) : 0)) << length;
        }
    });
}

TEST_F(LoggerTest, NewFileWheneverTheDateChanges)
{
    EXPECT_EQ(0, kratest::runInChild([&] {
                  // UTC fixes how the epoch seconds below map to dates, whatever the host's time
                  // zone.
                  setenv("TZ", "UTC", 1);
                  tzset();
                  captureStderr("/dev/null");
                  Logger logger(directory.c_str());
                  struct Step {
                      time_t when;
                      const char* file;
                  };
                  const Step steps[] = {
                      {1704412799, "2024.01.04-compat.log"}, // 2024-01-04 23:59:59
                      {1704412800, "2024.01.05-compat.log"}, // midnight
                      {1704456000, "2024.01.05-compat.log"}, // same day
                      {1707134400, "2024.02.05-compat.log"}, // other month, same day of month
                      {1738756800, "2025.02.05-compat.log"}, // other year, same month and day
                  };
                  for (const Step& step : steps) {
                      // 123456 microseconds should show as .123 in the prefix, as the check on the
                      // midnight line expects.
                      struct timeval tv = {step.when, 123456};
                      printAt(logger, tv, 2, "at %ld", long(step.when));
                      EXPECT_EQ(directory + step.file, logger.currentFile());
                  }
                  std::string text = kratest::readFile(directory + "2024.01.05-compat.log");
                  // Two of the five lines fall on 2024-01-05, at midnight and later the same day,
                  // so that file holds two lines.
                  EXPECT_EQ(2u, linesOf(text).size());
                  EXPECT_EQ(0u, text.find("T=2024.01.05 00:00:00.123; L=(warning) ; "));
                  EXPECT_EQ(1u,
                            linesOf(kratest::readFile(directory + "2025.02.05-compat.log")).size());
              }));
}

TEST_F(LoggerTest, ProcessesAndThreadsNeverMixWithinALine)
{
    // Both processes run kThreads threads of kLines lines each, so the shared file must end up
    // with 2 * kThreads * kLines lines.
    const int kThreads = 4, kLines = 150, kTextLength = 3000;
    EXPECT_IN_CHILD({
        captureStderr("/dev/null");
        debug_level = 4;
        Logger logger(directory.c_str());
        pid_t other = fork();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, t, other] {
                // The forked child writes uppercase letters and the parent lowercase, one letter
                // per thread. Any line holding two different letters shows output mixed within a
                // line.
                std::string text(kTextLength, char((other == 0 ? 'A' : 'a') + t));
                for (int i = 0; i < kLines; ++i)
                    logger.put(3, "%s", text.c_str());
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        if (other == 0)
            _exit(0);
        int status;
        waitpid(other, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        std::vector<std::string> lines = linesOf(kratest::readFile(todayFile()));
        EXPECT_EQ(size_t(2 * kThreads * kLines), lines.size());
        for (const std::string& line : lines) {
            // Each line must hold a full prefix followed by the whole text, uncut.
            ASSERT_GT(line.size(), size_t(kTextLength));
            std::string text = line.substr(line.size() - kTextLength);
            ASSERT_TRUE(matches(line.substr(0, line.size() - kTextLength), kPrefixPattern))
                << line.substr(0, 100);
            // All characters of the text must be the same letter.
            ASSERT_EQ(std::string(kTextLength, text[0]), text);
        }
    });
}

TEST(GlobalLogger, DebugWritesUnderTheAgentLogDirectory)
{
    // The private mounts give an empty /var/log, so the agent directory is created fresh, and the
    // host's logs stay untouched.
    int code = kratest::runInChild([] {
        if (!kratest::enterPrivateMounts())
            _exit(kratest::kNoPrivateMounts);
        captureStderr("/dev/null");
        ASSERT_EQ(0, mkdir("/var/log/kragent", 0755));
        debug(1, "before threshold");
        debug_level = 3;
        debug(3, "global %d", 7);
        debug(4, "too detailed");
        std::string file = std::string(getAgentLogPath("")) + todayFileName();
        EXPECT_EQ("/var/log/kragent/" + todayFileName(), file);
        std::vector<std::string> lines = linesOf(kratest::readFile(file));
        ASSERT_EQ(1u, lines.size());
        EXPECT_TRUE(matches(lines[0], std::string(kPrefixPattern) + "global 7"));
        EXPECT_NE(std::string::npos, lines[0].find("L=(info) ; "));
    });
    // Exit code kNoPrivateMounts means the namespace could not be entered, so the test skips
    // instead of failing.
    if (code == kratest::kNoPrivateMounts)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, code);
}
