/*
 * Tests the process title and pid file helpers. set_original_argv0 records argv[0] and a 20-byte
 * title size. setproctitle writes "kra " plus the formatted text, cut to fit, and the result is
 * read back as the first string of /proc/<pid>/cmdline. One test re-executes the test binary with
 * argv[0] "ab" and a chosen environment, filtered to run only the child test. That child checks
 * that a title longer than the argument area leaves the environment intact, and it leaves a mark
 * file the parent reads. The pid file test expects set_pid_file to replace the content of
 * /var/run/<name>.pid with the decimal pid.
 */
#include "common/ProcessIdentity.h"
#include "PrivateMounts.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The environment of this process is copied into the re-executed child.
extern char** environ;

namespace {

std::string titleOf(pid_t pid)
{
    std::string cmdline = kratest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    // cmdline holds NUL-separated arguments; the title is the first one.
    return cmdline.substr(0, cmdline.find('\0'));
}

std::string outputOf(const char* program)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execl(program, program, (char*)nullptr);
        // If exec fails the child exits with 127, writes nothing, and the output comes back empty.
        _exit(127);
    }
    // The parent's copy of the write end must be closed, or read never sees end of file.
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof(chunk))) > 0)
        text.append(chunk, size_t(n));
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    return text;
}

} // namespace

TEST(ProcessTitle, WrittenOverArgv0AndCut)
{
    // The title is cut to 19 characters plus NUL within the 20 bytes: "kra " followed by the first
    // 15 characters of the text.
    EXPECT_IN_CHILD({
        set_original_argv0(program_invocation_name);
        EXPECT_EQ(20, argv0_size);
        EXPECT_EQ(program_invocation_name, original_argv0);
        EXPECT_EQ("", titleOf(getpid()));
        setproctitle("%s", "0123456789abcdefghij");
        EXPECT_EQ("kra 0123456789abcde", titleOf(getpid()));
        setproctitle("[%s]", "vem");
        EXPECT_EQ("kra [vem]", titleOf(getpid()));
    });
}

// Run by ShortArgv0KeepsEnvironment in a process whose whole argument area is
// "ab": the 20-byte title then reaches into the environment strings.
TEST(ProcessTitleChild, ShortArgv0KeepsEnvironment)
{
    const char* mark = getenv("KRA_TITLE_MARK");
    if (!mark)
        GTEST_SKIP() << "runs only when started by ShortArgv0KeepsEnvironment";
    std::string markPath = mark;
    ASSERT_STREQ("ab", program_invocation_name);
    set_original_argv0(program_invocation_name);
    EXPECT_EQ(20, argv0_size);
    setproctitle("%s", "0123456789abcdefghij");
    EXPECT_EQ("kra 0123456789abcde", titleOf(getpid()));
    EXPECT_STREQ("1", getenv("P"));
    EXPECT_STREQ("22", getenv("Q"));
    std::string childEnvironment = "\n" + outputOf("/usr/bin/env");
    EXPECT_NE(std::string::npos, childEnvironment.find("\nP=1\n"));
    EXPECT_NE(std::string::npos, childEnvironment.find("\nQ=22\n"));
    // The mark file tells the parent that this test really ran and did not skip.
    kratest::writeFile(markPath, "ran");
}

TEST(ProcessTitle, ShortArgv0KeepsEnvironment)
{
    kratest::TempDir dir;
    // The filter variable selects only the child test. The host's own GTEST_ variables are dropped
    // below so they cannot override it.
    std::vector<std::string> environment = {"P=1", "Q=22", "KRA_TITLE_MARK=" + dir.file("ran"),
                                            "GTEST_FILTER=ProcessTitleChild.*"};
    for (char** entry = environ; *entry; ++entry) {
        if (strncmp(*entry, "GTEST_", 6) != 0)
            environment.push_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    char argv0[] = "ab";
    char* argv[] = {argv0, nullptr};

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        // /proc/self/exe starts the same test binary again, with argv[0] "ab" and the chosen
        // environment.
        execve("/proc/self/exe", argv, envp.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("ran", kratest::readFile(dir.file("ran")));
}

TEST(PidFile, WritesDecimalPidReplacingOldContent)
{
    int code = kratest::runInChild([] {
        if (!kratest::enterPrivateMounts())
            _exit(kratest::kNoPrivateMounts);
        // The old content is longer than any pid, so reading back exactly the pid shows the file
        // was truncated.
        ASSERT_TRUE(kratest::writeFile("/var/run/kragent.pid", "9999999999 old text\n"));
        set_pid_file("kragent");
        EXPECT_EQ(std::to_string(getpid()), kratest::readFile("/var/run/kragent.pid"));
        set_pid_file("no/such/dir/name"); // silently skipped
    });
    if (code == kratest::kNoPrivateMounts)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, code);
}
