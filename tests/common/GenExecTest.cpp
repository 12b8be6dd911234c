/*
 * Exercises the child-process runner HWExec and the record of children reaped elsewhere. Each test
 * writes small shell scripts through the fixture's tool(), starts them through one of the runner's
 * entry points, and checks the returned raw wait status, the last error text, the collected or
 * line-by-line output, and the descriptors and signals the child sees. Tests that change
 * process-wide state (PATH, environment, standard descriptors, signal handlers, timers) do so
 * inside kratest::runInChild, so the test process keeps its own. As the tests use them, exec flag
 * 0x1 is the input pipe, 0x2 the output pipe, 0x4 the error pipe and 0x8 a detached start.
 */
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/internal/ReapedChildren.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stand-in tools: tiny shell scripts written into a temporary directory and
// run by their full path (or by name, with the directory put first on PATH
// inside a forked child). The programs the scripts run come from the system's
// PATH, not the caller's.
class GenExecTest : public ::testing::Test {
protected:
    // Writes a script with a /bin/sh first line and mode 0755 into the temporary directory and
    // returns its full path.
    std::string tool(const std::string& name, const std::string& body)
    {
        std::string path = dir.file(name);
        // EXPECT rather than ASSERT: gtest's ASSERT macros can only be used in functions returning
        // void, and this one returns the path.
        EXPECT_TRUE(kratest::writeFile(path, "#!/bin/sh\n" + body + "\n", 0755));
        return path;
    }

    // argv of a tool: the path and its arguments, kept alive by the test.
    struct Argv {
        // Owns the strings; the pointers below point into them, so words must not change after
        // construction.
        std::vector<std::string> words;
        std::vector<const char*> pointers;
        explicit Argv(std::vector<std::string> w) : words(std::move(w))
        {
            for (const std::string& word : words)
                pointers.push_back(word.c_str());
            // Null-terminated, as an exec-style argument vector must be.
            pointers.push_back(nullptr);
        }
        // Lets an Argv be passed where a const char* const* is expected; a temporary Argv lives to
        // the end of the full expression, which covers the call it is passed to.
        operator const char* const*() const { return pointers.data(); }
    };

    // A program that is not there, by full path: looked up by name, the error
    // would depend on the caller's PATH ("Permission denied" when a folder on
    // it cannot be searched).
    std::string missingTool() const { return dir.file("kra-no-such-tool"); }

    kratest::SystemPath systemPath;
    kratest::TempDir dir;
};

// Uses the steady clock so a change of wall-clock time cannot distort the measured durations.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits until the child is a zombie: it has exited but is not collected.
void waitUntilExited(pid_t pid)
{
    // In /proc/<pid>/stat the state letter follows ") " after the command name; rfind finds the
    // last ')', in case the name itself contains one.
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    // Polls up to 500 times at 10 ms, about 5 seconds, then returns without failing; the caller's
    // later checks show whether the child really ended.
    for (int i = 0; i < 500; ++i) {
        std::string stat = kratest::readFile(path);
        size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)
            return;
        usleep(10000);
    }
}

// Selects which runner entry point a table case calls.
enum class Run { WithError, OnlyError, OutputError, Execf };

struct StatusCase {
    const char* body;
    Run run;
    // Raw wait status: an exit code n gives n * 256 (exit 1 gives 256), a kill by signal gives the
    // signal number (kill -9 gives 9).
    int status;
    const char* lastError; // expected last error text
    const char* errorText; // expected collected error text
};

TEST_F(GenExecTest, StatusAndLastErrorTable)
{
    // Per the table, execWithError collects both streams and leaves the last error alone on
    // success ("unchanged"), execWithOnlyError collects only the error stream, and when nothing
    // was collected the last error becomes "exit code [n]" or " signaled [n]".
    const std::vector<StatusCase> cases = {
        {"echo one; echo two; exit 1", Run::WithError, 256, "one\ntwo\n", "one\ntwo\n"},
        {"echo one; echo two; exit 0", Run::WithError, 0, "unchanged", "one\ntwo\n"},
        {"echo out; echo err >&2; exit 2", Run::WithError, 512, "out\nerr\n", "out\nerr\n"},
        {"echo out; echo err >&2; exit 2", Run::OnlyError, 512, "err\n", "err\n"},
        {"echo out; exit 4", Run::OnlyError, 1024, "exit code [4]", ""},
        {"exit 3", Run::Execf, 768, "exit code [3]", ""},
        {"kill -9 $$", Run::Execf, 9, " signaled [9]", ""},
        {"kill -9 $$", Run::WithError, 9, " signaled [9]", ""},
        {"echo o; echo e >&2; exit 1", Run::OutputError, 256, "e\n", "e\n"},
    };
    for (const StatusCase& c : cases) {
        std::string path = tool("t", c.body);
        HWExec runner;
        // Reset before each case so the "unchanged" expectation can tell that a successful run did
        // not overwrite the last error.
        setErrorMessage("unchanged");
        Argv argv({path});
        // A value no runner call returns, so a case the switch misses shows up as a mismatch.
        int status = -100;
        switch (c.run) {
        case Run::WithError: status = runner.execWithError(argv, 0, 100000); break;
        case Run::OnlyError: status = runner.execWithOnlyError(argv, 0, 100000); break;
        case Run::OutputError: status = runner.execWithOutputError(argv, 0, 100000); break;
        case Run::Execf: status = runner.execf(argv); break;
        }
        EXPECT_EQ(c.status, status) << c.body;
        EXPECT_STREQ(c.lastError, getErrorMessage()) << c.body;
        // getOutput(4) gives the text collected from the error channel.
        EXPECT_EQ(c.errorText, runner.getOutput(4)) << c.body;
    }
}

TEST_F(GenExecTest, MissingProgramReportsTheExecError)
{
    {
        HWExec runner;
        Argv argv({missingTool()});
        // The fork succeeds but exec fails, so exec returns -2 with the exec error as the last
        // error, and the child writes the failure on the error pipe (flag 0x4).
        EXPECT_EQ(-2, runner.exec(0x4, argv, nullptr));
        EXPECT_STREQ("can't exec : No such file or directory", getErrorMessage());
        EXPECT_GT(runner.getPid(), 0); // the child stays recorded until collected
        std::string said = "Can't execute " + missingTool() + ": No such file or directory";
        EXPECT_STREQ(said.c_str(), runner.gets(4));
        // The failed child exits with 127, so its status is 127 << 8 = 32512.
        EXPECT_EQ(127 << 8, runner.wait());
    }
    HWExec runner;
    Argv argv({missingTool()});
    // Both calls on one runner also return -2; the second starts while the first failed child is
    // still recorded.
    EXPECT_EQ(-2, runner.execWithError(argv, 0, 100000));
    EXPECT_EQ(-2, runner.execf(argv));
    EXPECT_STREQ("can't exec : No such file or directory", getErrorMessage());
    // The destructor collects the failed children.
}

// With nothing started, every call fails instead of acting on a stale process: wait and terminate
// give -2, kill gives -1, gets gives nullptr and puts -2, each with the errno text shown.
TEST_F(GenExecTest, NoChildRecorded)
{
    HWExec runner;
    EXPECT_EQ(-2, runner.wait());
    EXPECT_STREQ("waitpid : No child processes", getErrorMessage());
    EXPECT_EQ(-2, runner.terminate(15));
    EXPECT_STREQ("can't send kill program : No such process", getErrorMessage());
    EXPECT_EQ(-1, runner.kill(15));
    EXPECT_EQ(nullptr, runner.gets(2));
    EXPECT_EQ(-2, runner.puts("x"));
    EXPECT_STREQ("can't write to program : Bad file descriptor", getErrorMessage());
}

TEST_F(GenExecTest, LineLimitLetsTheTextPassByOneLine)
{
    // With a limit of 10, "1234567\n" (8 bytes) is still under it, so the second line is also
    // taken (16 bytes); only then is the limit reached and the third line dropped.
    std::string path = tool("t", "echo 1234567; echo abcdefg; echo ABCDEFG; exit 1");
    HWExec runner;
    EXPECT_EQ(256, runner.execWithError(Argv({path}), 0, 10));
    EXPECT_EQ("1234567\nabcdefg\n", runner.getOutput(4));

    // Writes one 20000-character line of x before a short "tail" line.
    std::string overlong = tool("long", "head -c 20000 /dev/zero | tr '\\0' x; echo; echo tail");
    EXPECT_EQ(0, runner.execWithError(Argv({overlong}), 0, 100000));
    // An overfull line comes out as its last characters (20000 mod 8192).
    EXPECT_EQ(std::string(20000 % 8192, 'x') + "\ntail\n", runner.getOutput(4));
}

class CountingHook : public CallBack {
public:
    // Records every line offered and returns 1 for lines starting with "progress" (8 characters),
    // which the test shows keeps them out of the collected text.
    int callback(const char* line) override
    {
        seen.push_back(line);
        return strncmp(line, "progress", 8) == 0;
    }
    std::vector<std::string> seen;
};

TEST_F(GenExecTest, HookSeesEveryLineAndMayConsumeIt)
{
    std::string path =
        tool("t", "echo progress 1; echo kept; echo progress 2 >&2; echo err >&2; exit 1");
    CountingHook hook;
    // The hook is installed process-wide through a static pointer, so it sees lines from every
    // runner until stopCallback.
    GenExec::startCallback(&hook);
    HWExec runner;
    EXPECT_EQ(256, runner.execWithError(Argv({path}), 0, 100000));
    EXPECT_EQ("kept\nerr\n", runner.getOutput(4));
    // Both progress lines, from standard output and from the error stream, reach the hook: 4 lines
    // in all, though only 2 are kept.
    EXPECT_EQ(4u, hook.seen.size());
    hook.seen.clear();
    EXPECT_EQ(256, runner.execWithOutputError(Argv({path}), 0, 100000));
    EXPECT_EQ("kept\n", runner.getOutput(2));
    EXPECT_EQ("err\n", runner.getOutput(4));
    EXPECT_EQ(4u, hook.seen.size());
    // Must come before the hook goes out of scope, since GenExec::callback would still point at
    // it.
    GenExec::stopCallback();
    EXPECT_EQ(nullptr, GenExec::callback);
}

TEST_F(GenExecTest, InputPipeAndOutputPipe)
{
    std::string path = tool("cat", "exec cat");
    HWExec runner;
    // Input and output pipes only; the error stream goes elsewhere.
    ASSERT_EQ(0, runner.exec(0x1 | 0x2, Argv({path}), nullptr));
    // Without a length the whole string is written; "wor" and the later "ld" join into one line on
    // the child's side.
    EXPECT_EQ(0, runner.puts("hello\nwor"));
    EXPECT_EQ(0, runner.puts("ld\n", 3));
    // Closing the input pipe gives cat end of file, so it ends and its output pipe closes after
    // the two lines.
    runner.closefd(0x1);
    EXPECT_STREQ("hello", runner.gets(2));
    EXPECT_STREQ("world", runner.gets(2));
    // nullptr marks end of output; the lines before came without their newlines.
    EXPECT_EQ(nullptr, runner.gets(2));
    EXPECT_EQ(0, runner.wait());
    // A successful wait forgets the child, so the pid goes back to -1.
    EXPECT_EQ(-1, runner.getPid());
}

TEST_F(GenExecTest, EnvironmentListAndSearchPath)
{
    // Run in a forked child because it changes PATH, LANG and other variables of the process.
    EXPECT_EQ(0, kratest::runInChild([&] {
                  std::string path = tool("kra-env-tool", "echo \"$KRA_ONE $KRA_TWO $LANG\"");
                  setenv("PATH", (dir.path() + ":" + getenv("PATH")).c_str(), 1);
                  ASSERT_EQ(0, GenExec::setEnglishEnv());
                  EXPECT_STREQ("C", getenv("LANG"));
                  const char* env[] = {"KRA_ONE=1", "KRA_TWO=a=b", nullptr};
                  HWExec runner;
                  // Started by name, so the tool is found through the PATH set just above; env
                  // entries are added only to the child's environment.
                  ASSERT_EQ(0, runner.exec(0x2, Argv({"kra-env-tool"}), env));
                  EXPECT_STREQ("1 a=b C", runner.gets(2));
                  EXPECT_EQ(0, runner.wait());
                  EXPECT_EQ(nullptr, getenv("KRA_ONE")); // only the child's environment
                  const char* bad[] = {"KRA_THREE=3", "NOEQUALS", "KRA_FOUR=4", nullptr};
                  // setEnv stops at the first entry without '=' and returns -1: entries before it
                  // are set, entries after it are not.
                  EXPECT_EQ(-1, GenExec::setEnv(bad));
                  EXPECT_STREQ("3", getenv("KRA_THREE"));
                  EXPECT_EQ(nullptr, getenv("KRA_FOUR"));
              }));
}

// Reads the session id from a /proc/<pid>/stat line.
long sessionOf(const std::string& stat)
{
    // Fields are read after the last ')', since the command name in parentheses may contain
    // spaces; after it come state, parent pid, process group and session.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    char state;
    long ppid, group, session;
    // Returns -1 when the line cannot be read, which never equals a real session id in the
    // comparison below.
    if (sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &group, &session) != 4)
        return -1;
    return session;
}

TEST_F(GenExecTest, DetachedStartRecordsNothing)
{
    // The tool finishes only after the test says go: the start cannot have
    // waited for it, and the runner's end cannot have stopped it.
    std::string result = dir.file("stat");
    std::string go = dir.file("go");
    // The script waits for the go file, then writes its stat to a temporary name and renames it,
    // so the poll below never reads a half-written file.
    std::string path = tool("t", "while [ ! -e \"$1\" ]; do sleep 0.02; done\n"
                                 "cat /proc/self/stat > \"$2.tmp\"; mv \"$2.tmp\" \"$2\"");
    {
        HWExec runner;
        EXPECT_EQ(0, runner.exec(0x8 | 0x2, Argv({path, go, result}), nullptr));
        // A detached start records neither the pid nor the output descriptor, and wait has no
        // child to collect.
        EXPECT_EQ(-1, runner.getPid());
        EXPECT_EQ(-1, runner.getfd(2));
        EXPECT_EQ(-2, runner.wait());
    }
    ASSERT_TRUE(kratest::writeFile(go, ""));
    auto start = std::chrono::steady_clock::now();
    std::string stat;
    // Polls every 20 ms for up to 20 seconds until the result file appears with content.
    while (secondsSince(start) < 20 && (stat = kratest::readFile(result)).empty())
        usleep(20000);
    ASSERT_FALSE(stat.empty());
    // A different session id shows the tool was started in a session of its own.
    EXPECT_NE(getsid(0), sessionOf(stat));
}

TEST_F(GenExecTest, StandardStreamsInheritedOrNull)
{
    std::string path = tool("t", "echo to-out; echo to-err >&2");
    // In a forked child because standard output and error are redirected to a file.
    EXPECT_EQ(0, kratest::runInChild([&] {
                  std::string captured = dir.file("captured");
                  int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                  ASSERT_GE(fd, 0);
                  ASSERT_EQ(1, dup2(fd, 1));
                  ASSERT_EQ(2, dup2(fd, 2));
                  close(fd);
                  HWExec runner;
                  ASSERT_EQ(0, runner.exec(0, Argv({path}), nullptr)); // both to /dev/null
                  EXPECT_EQ(0, runner.wait());
                  ASSERT_EQ(0, runner.exec(0x80, Argv({path}), nullptr)); // output inherited
                  EXPECT_EQ(0, runner.wait());
                  ASSERT_EQ(0, runner.exec(0x100 | 0x2, Argv({path}), nullptr)); // error inherited
                  EXPECT_STREQ("to-out", runner.gets(2));
                  EXPECT_EQ(0, runner.wait());
                  // Only two of the six writes land in the file: to-out from the 0x80 run and
                  // to-err from the 0x100 run; the rest went to /dev/null or the pipe.
                  EXPECT_EQ("to-out\nto-err\n", kratest::readFile(captured));
              }));
}

TEST_F(GenExecTest, StoredDescriptorsStayTheCallers)
{
    std::string path = tool("t", "echo out; echo err >&2");
    std::string file = dir.file("stored");
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    HWExec runner;
    // One caller descriptor stored for both output and error.
    runner.setfd(0x2 | 0x4, fd);
    EXPECT_EQ(fd, runner.getfd(0x4));
    // 0x20 has no effect with stored descriptors.
    ASSERT_EQ(0, runner.exec(0x200 | 0x2 | 0x4 | 0x20, Argv({path}), nullptr));
    // After the start the runner no longer holds the stored descriptors, and the test shows it
    // does not close them either.
    EXPECT_EQ(-1, runner.getfd(0x2));
    EXPECT_EQ(-1, runner.getfd(0x4));
    EXPECT_EQ(0, runner.wait());
    // F_GETFD returns -1 on a closed descriptor, and -1 with FD_CLOEXEC masked off is non-zero, so
    // 0 here means open with no other flags.
    EXPECT_EQ(0, fcntl(fd, F_GETFD) & ~FD_CLOEXEC); // still open
    {
        HWExec detached;
        detached.setfd(0x2, fd);
        ASSERT_EQ(0, detached.exec(0x8 | 0x200 | 0x2, Argv({path}), nullptr));
        EXPECT_EQ(-1, detached.getfd(0x2));
    }
    EXPECT_NE(-1, fcntl(fd, F_GETFD)); // the runner's end left it open
    close(fd);
    // Checked as a prefix: the detached run may still append its own lines to the same file.
    EXPECT_EQ(0, kratest::readFile(file).find("out\nerr\n"));
}

TEST_F(GenExecTest, ChildGetsOnlyItsStandardStreamsAndDefaultSignals)
{
    EXPECT_EQ(0, kratest::runInChild([&] {
                  // Opened without O_CLOEXEC, like the socket pair, so only the runner can keep
                  // them out of the child.
                  int leaked = open("/dev/null", O_RDONLY); // inheritable on purpose
                  int sockets[2];
                  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
                  signal(SIGPIPE, SIG_IGN);
                  signal(SIGHUP, SIG_IGN);
                  sigset_t blocked;
                  sigemptyset(&blocked);
                  sigaddset(&blocked, SIGTERM);
                  sigprocmask(SIG_BLOCK, &blocked, nullptr);

                  // The script prints "open <fd>" for each of these descriptors still present in
                  // the child, then its blocked and ignored signal masks.
                  std::string path =
                      tool("t", "for fd in " + std::to_string(leaked) + " " +
                                    std::to_string(sockets[0]) + " " + std::to_string(sockets[1]) +
                                    "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done\n"
                                    "grep -E '^Sig(Ign|Blk)' /proc/self/status");
                  HWExec runner;
                  ASSERT_EQ(0, runner.execWithError(Argv({path}), 0, 100000));
                  // No "open" lines and all-zero masks: the child neither inherited the
                  // descriptors nor the ignored SIGPIPE and SIGHUP or the blocked SIGTERM.
                  EXPECT_EQ("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n",
                            runner.getOutput(4));
              }));
}

TEST_F(GenExecTest, WaitWithTimeoutReturnsOnTime)
{
    std::string silent = tool("silent", "exec sleep 30");
    HWExec runner;
    ASSERT_EQ(0, runner.exec(0x2, Argv({silent}), nullptr));
    int seconds = 1;
    auto start = std::chrono::steady_clock::now();
    // The silent tool writes nothing, so the read times out and sets seconds to the remaining 0.
    EXPECT_EQ(nullptr, runner.getsWTimeout(2, &seconds));
    double waited = secondsSince(start);
    EXPECT_EQ(0, seconds);
    // Bounds leave room for scheduling delays around the one-second wait.
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 2.5);
    int status = runner.terminate(15);
    // terminate returns the wait status of the child it killed with signal 15 and forgets it.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(15, WTERMSIG(status));
    EXPECT_EQ(-1, runner.getPid());

    std::string late = tool("late", "sleep 0.2; echo late");
    ASSERT_EQ(0, runner.exec(0x2, Argv({late}), nullptr));
    seconds = 5;
    pid_t pid = runner.getPid();
    // The line comes after about 0.2 s; the test expects seconds to stay 5.
    EXPECT_STREQ("late", runner.getsWTimeout(2, &seconds));
    EXPECT_EQ(5, seconds);
    waitUntilExited(pid);
    // The child has already exited, so terminate returns its exit status 0 without sending a
    // signal.
    EXPECT_EQ(0, runner.terminate(15)); // already ended: its status, no signal
}

TEST_F(GenExecTest, ComplexRunInterleavesOutputAndErrors)
{
    std::string path = tool("t", "for i in 1 2 3; do echo out$i; echo err$i >&2; sleep 0.05; done\n"
                                 "printf 'a\\nb\\n'; echo fail >&2; exit 2");
    HWExec runner;
    // Exit 2 gives 512; standard output and error are collected apart, and the error text also
    // becomes the last error.
    EXPECT_EQ(512, runner.execWithOutputError(Argv({path}), 0, 100000));
    EXPECT_EQ("out1\nout2\nout3\na\nb\n", runner.getOutput(2));
    EXPECT_EQ("err1\nerr2\nerr3\nfail\n", runner.getOutput(4));
    EXPECT_STREQ("err1\nerr2\nerr3\nfail\n", getErrorMessage());

    // Lines the caller reads come as they are written, also two from one write.
    std::string slow = tool("slow", "printf 'a\\nb\\n'; echo e >&2; exec sleep 30");
    // Starts the tool with only the output pipe handed to the caller, who reads lines as
    // execComplexGet reports them.
    ASSERT_EQ(0, runner.execComplexBegin(Argv({slow}), 0x2, 100000));
    auto start = std::chrono::steady_clock::now();
    // Each call returning 1 makes one more line available to gets(2), even when two lines came in
    // one write.
    ASSERT_EQ(1, runner.execComplexGet());
    EXPECT_STREQ("a", runner.gets(2));
    ASSERT_EQ(1, runner.execComplexGet());
    EXPECT_STREQ("b", runner.gets(2));
    // Well under the tool's 30-second sleep, so the lines were delivered while it was still
    // running.
    EXPECT_LT(secondsSince(start), 5);
    // The runner's pipes close first: a tool still writing may die of SIGPIPE.
    EXPECT_TRUE(WIFSIGNALED(runner.terminate(15)));
}

// Does nothing; its only effect is to interrupt blocking calls when SIGALRM arrives.
void onAlarm(int)
{}

TEST_F(GenExecTest, WholeOutputUnderASignalStorm)
{
    std::string big = tool("big", "yes 0123456789abcde | head -c 1048576; echo done >&2");
    std::string count = tool("count", "exec wc -c");
    std::string gone = tool("gone", "exit 0");
    // In a forked child because it installs a signal handler and an interval timer.
    EXPECT_EQ(0, kratest::runInChild([&] {
                  struct sigaction alarm;
                  memset(&alarm, 0, sizeof alarm);
                  alarm.sa_handler = onAlarm; // no SA_RESTART: every slow call is interrupted
                  sigaction(SIGALRM, &alarm, nullptr);
                  // SIGALRM every millisecond, first after one millisecond, so reads, writes and
                  // waits in the runner are interrupted again and again.
                  itimerval storm = {{0, 1000}, {0, 1000}};
                  setitimer(ITIMER_REAL, &storm, nullptr);

                  HWExec runner;
                  for (int round = 0; round < 3; ++round) {
                      // The limit 4 << 20 (4194304 bytes) is above the tool's output, so all of it
                      // is kept.
                      EXPECT_EQ(0, runner.execWithError(Argv({big}), 0, 4u << 20));
                      // 1048576 bytes from head plus 5 for "done\n".
                      EXPECT_EQ(1048576u + 5, runner.getOutput(4).size());
                  }
                  Argv missing({missingTool()});
                  EXPECT_EQ(-2, runner.exec(0, missing, nullptr));
                  EXPECT_STREQ("can't exec : No such file or directory", getErrorMessage());
                  runner.wait();

                  ASSERT_EQ(0, runner.exec(0x1 | 0x2, Argv({count}), nullptr));
                  std::string megabyte(1 << 20, 'x');
                  // One mebibyte into wc, which must arrive whole for it to count 1048576.
                  EXPECT_EQ(0, runner.puts(megabyte.data(), static_cast<int>(megabyte.size())));
                  runner.closefd(0x1);
                  EXPECT_STREQ("1048576", runner.gets(2));
                  EXPECT_EQ(0, runner.wait());

                  int seconds = 10;
                  ASSERT_EQ(0, runner.exec(0x2, Argv({gone}), nullptr));
                  // End of output returns nullptr without using up the time, so seconds stays 10,
                  // unlike the timeout case where it became 0.
                  EXPECT_EQ(nullptr, runner.getsWTimeout(2, &seconds)); // end of output
                  EXPECT_EQ(10, seconds);
                  EXPECT_EQ(0, runner.wait());
                  // Turned off before the child returns so no alarm arrives after the runner's
                  // calls.
                  itimerval off = {{0, 0}, {0, 0}};
                  setitimer(ITIMER_REAL, &off, nullptr);
              }));
}

// Counts calls to onSigpipe; global because a signal handler can only reach it that way.
int sigpipeSeen = 0;
void onSigpipe(int)
{
    ++sigpipeSeen;
}

TEST_F(GenExecTest, WritingToAnExitedChildFailsWithoutKillingTheAgent)
{
    std::string path = tool("gone", "exit 0");
    // Tried with the default disposition, under which a delivered SIGPIPE would end the forked
    // child, and with a counting handler.
    for (bool handler : {false, true}) {
        EXPECT_EQ(0, kratest::runInChild([&] {
                      signal(SIGPIPE, handler ? onSigpipe : SIG_DFL);
                      HWExec runner;
                      ASSERT_EQ(0, runner.exec(0x1, Argv({path}), nullptr));
                      // Makes sure the reading end is gone before writing, so the write must fail.
                      waitUntilExited(runner.getPid());
                      EXPECT_EQ(-2, runner.puts("data\n"));
                      EXPECT_STREQ("can't write to program : Broken pipe", getErrorMessage());
                      sigset_t pending;
                      sigpending(&pending);
                      // Neither pending nor handled: the runner's write caused no SIGPIPE for this
                      // process, only EPIPE.
                      EXPECT_FALSE(sigismember(&pending, SIGPIPE));
                      EXPECT_EQ(0, sigpipeSeen);
                      EXPECT_EQ(0, runner.wait());
                  }));
    }
}

TEST_F(GenExecTest, ChildReapedElsewhereUsesTheRecordedStatus)
{
    std::string path = tool("five", "exit 5");
    HWExec runner;
    ASSERT_EQ(0, runner.exec(0, Argv({path}), nullptr));
    pid_t pid = runner.getPid();
    int status = 0;
    // The test collects the child itself, then records its status as another collector would.
    ASSERT_EQ(pid, waitpid(pid, &status, 0)); // as the event loop's reaper does
    KRAReapedChildren::record(pid, status);
    // kill returns 0 without signalling, since the number may already belong to another process.
    EXPECT_EQ(0, runner.kill(9)); // never signalled: the number may be reused
    // wait takes the recorded status, exit 5 giving 1280, and removes the record.
    EXPECT_EQ(5 << 8, runner.wait());
    EXPECT_STREQ("exit code [5]", getErrorMessage());
    EXPECT_FALSE(KRAReapedChildren::contains(pid));

    ASSERT_EQ(0, runner.exec(0, Argv({path}), nullptr));
    pid = runner.getPid();
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    KRAReapedChildren::record(pid, status);
    // terminate also returns the recorded status instead of signalling.
    EXPECT_EQ(5 << 8, runner.terminate(15));

    // Nothing recorded: taken as status 0.
    ASSERT_EQ(0, runner.exec(0, Argv({path}), nullptr));
    pid = runner.getPid();
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // With no record, runner.waitpid(0) still returns the child's number and the runner then
    // forgets it, so wait finds no child (-2).
    EXPECT_EQ(pid, runner.waitpid(0));
    EXPECT_EQ(0, runner.wait() == -2 ? 0 : 1); // and the child is forgotten

    // The destructor also takes the recorded status instead of signalling.
    {
        HWExec other;
        ASSERT_EQ(0, other.exec(0, Argv({path}), nullptr));
        pid = other.getPid();
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        KRAReapedChildren::record(pid, status);
    }
    // The destructor used and removed the record.
    EXPECT_FALSE(KRAReapedChildren::contains(pid));
}

TEST_F(GenExecTest, UnrelatedChildStaysWaitable)
{
    // Two children of the test itself: one ends at once, the other after 300 ms; the runner calls
    // in between must not collect either.
    pid_t early = fork();
    if (early == 0)
        _exit(42);
    pid_t late = fork();
    if (late == 0) {
        usleep(300000);
        _exit(43);
    }
    usleep(50000); // the first has ended and waits to be collected
    std::string path = tool("t", "echo x; exit 1");
    std::string silent = tool("silent", "exec sleep 30");
    {
        HWExec runner;
        runner.execf(Argv({path}));
        runner.execWithError(Argv({path}), 0, 100);
        runner.execWithOutputError(Argv({path}), 0, 100);
        runner.wait();
        runner.terminate(15);
        runner.kill(15);
        // Started by bare name, so the lookup goes through PATH and fails.
        runner.exec(0, Argv({"kra-no-such-tool-anywhere"}), nullptr);
        runner.terminate(15);
        runner.exec(0, Argv({silent}), nullptr);
    } // destructor ends the silent one
    int status = 0;
    // Both still waitable with their own exit codes, 42 and 43.
    EXPECT_EQ(early, waitpid(early, &status, 0));
    EXPECT_EQ(42, WEXITSTATUS(status));
    EXPECT_EQ(late, waitpid(late, &status, 0));
    EXPECT_EQ(43, WEXITSTATUS(status));
}

TEST_F(GenExecTest, NoDescriptorLeakOverManyRuns)
{
    std::string path = tool("t", "echo out; echo err >&2; exit 1");
    std::string cat = tool("cat", "exec cat");
    // Counted before the loop and compared after 100 runners, 20 of each pattern.
    int before = kratest::countOpenFds();
    for (int i = 0; i < 100; ++i) {
        HWExec runner;
        switch (i % 5) {
        case 0: runner.execWithError(Argv({path}), 0, 100); break;
        case 1: runner.execWithOutputError(Argv({path}), 0, 100); break;
        // Three pipes left open with cat still running, for the destructor to deal with.
        case 2: runner.exec(0x1 | 0x2 | 0x4, Argv({cat}), nullptr); break; // left to the destructor
        case 3: runner.exec(0x7, Argv({"kra-no-such-tool-anywhere"}), nullptr); break;
        case 4: runner.exec(0x8 | 0x7, Argv({path}), nullptr); break;
        }
    }
    EXPECT_EQ(before, kratest::countOpenFds());
}

int exitWithSeven(void* data)
{
    printf("%s\n", static_cast<const char*>(data));
    return 7;
}

TEST_F(GenExecTest, FunctionModeEndsWithTheFunctionsResult)
{
    HWExec runner;
    char text[] = "from function";
    ASSERT_EQ(0, runner.execFunc(0x2, exitWithSeven, text));
    EXPECT_STREQ("from function", runner.gets(2));
    EXPECT_EQ(7 << 8, runner.wait());
}

TEST(ReapedChildrenTest, RecordClaimAndBound)
{
    // In a forked child so the records made here do not touch the test process's own.
    EXPECT_EQ(0, kratest::runInChild([&] {
                  // Number 0 is not recorded; record(100, 512) then replaces the earlier 256 in
                  // place.
                  KRAReapedChildren::record(0, 1); // not a child: ignored
                  KRAReapedChildren::record(100, 256);
                  KRAReapedChildren::record(100, 512); // the latest status wins
                  int status = 0;
                  EXPECT_TRUE(KRAReapedChildren::contains(100));
                  EXPECT_TRUE(KRAReapedChildren::claim(100, &status));
                  EXPECT_EQ(512, status);
                  // A claim removes the record, so a second claim fails.
                  EXPECT_FALSE(KRAReapedChildren::claim(100, &status));
                  const size_t limit = KRAReapedChildren::kLimit;
                  // Records limit + 10 numbers; the 10 oldest, 1 to 10, are dropped to keep the
                  // size at the limit.
                  for (pid_t pid = 1; pid <= static_cast<pid_t>(limit) + 10; ++pid)
                      KRAReapedChildren::record(pid, pid);
                  EXPECT_EQ(limit, KRAReapedChildren::size());
                  EXPECT_FALSE(KRAReapedChildren::contains(10)); // the oldest went first
                  EXPECT_TRUE(KRAReapedChildren::contains(11));
              }));
}

// A number the kernel gives to a new child may still be recorded for an
// earlier process that had it; a record made after the fork is the child's.
TEST(ReapedChildrenTest, ANewChildDropsOnlyARecordOlderThanItsFork)
{
    EXPECT_EQ(0, kratest::runInChild([&] {
                  KRAReapedChildren::record(200, 256); // an earlier process numbered 200
                  // mark returns a point in the record order to compare later records against.
                  uint64_t forked = KRAReapedChildren::mark();
                  KRAReapedChildren::record(300, 512); // reaped before fork() returned
                  // forgetEarlier drops a number's record only if it was made before the mark: 200
                  // goes, 300 stays, and 400 with no record is left alone.
                  KRAReapedChildren::forgetEarlier(200, forked);
                  KRAReapedChildren::forgetEarlier(300, forked);
                  KRAReapedChildren::forgetEarlier(400, forked); // nothing recorded
                  EXPECT_FALSE(KRAReapedChildren::contains(200));
                  int status = 0;
                  EXPECT_TRUE(KRAReapedChildren::claim(300, &status));
                  EXPECT_EQ(512, status);
                  EXPECT_EQ(0u, KRAReapedChildren::size());
              }));
}

} // namespace
