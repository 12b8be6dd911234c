// The child launcher under GenExec and the pipes: which file a program name
// runs, the environment it gets, the descriptors that survive exec, standard
// streams taken from standard descriptors, the bounded end of a child that
// ignores SIGTERM, and a replaced runner answering GenExec without forking.
#include "common/internal/ChildLauncher.h"
#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "common/internal/ChildCommand.h"

#include "support/ScriptedChildRunner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(count));
    }
}

struct Ran {
    int execError = -1;
    std::string output; // standard output and error together
    int status = -1;
};

// Runs command with request's settings, its output going into a pipe.
Ran run(KRAChildCommand& command, KRAChildRequest request = KRAChildRequest())
{
    Ran ran;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return ran;
    request.command = &command;
    request.stdio[1] = request.stdio[2] = out[1];
    pid_t pid = KRAChildLauncher::start(request, &ran.execError);
    close(out[1]);
    ran.output = readAll(out[0]);
    close(out[0]);
    if (pid > 0)
        KRAChildLauncher::wait(pid, -1, &ran.status);
    return ran;
}

// A name is searched on the PATH of the child's environment, as execvp()
// does: a directory whose file cannot be run does not end the search.
TEST(ChildCommand, ProgramSearchAndExecErrors)
{
    kratest::TempDir first, second;
    ASSERT_TRUE(kratest::writeFile(first.file("both"), "#!/bin/sh\necho first\n", 0644));
    ASSERT_TRUE(kratest::writeFile(second.file("both"), "#!/bin/sh\necho second\n", 0755));
    ASSERT_TRUE(kratest::writeFile(first.file("plain"), "echo \"no interpreter $1\"\n", 0755));
    ASSERT_TRUE(kratest::writeFile(first.file("locked"), "#!/bin/sh\necho locked\n", 0644));
    std::string path = "PATH=" + first.path() + ":" + second.path();

    struct Case {
        std::string name;
        int execError;
        std::string output;
        std::string resolved;
    };
    const std::vector<Case> cases = {
        {"both", 0, "second\n", second.file("both")},
        {"plain", 0, "no interpreter arg\n", first.file("plain")}, // run by /bin/sh
        {"locked", EACCES, "", "locked"},
        {"kra-missing", ENOENT, "", "kra-missing"},
        {first.file("both"), EACCES, "", first.file("both")}, // a path is not searched
        {"", ENOENT, "", ""},
    };
    for (const Case& c : cases) {
        KRAChildCommand command({c.name, "arg"}, {path});
        EXPECT_EQ(c.resolved, command.resolve()) << c.name;
        Ran ran = run(command);
        EXPECT_EQ(c.execError, ran.execError) << c.name;
        EXPECT_EQ(c.output, ran.output) << c.name;
        EXPECT_EQ(c.execError ? 127 << 8 : 0, ran.status) << c.name;
    }

    KRAChildCommand empty({}, {path});
    EXPECT_EQ(EINVAL, run(empty).execError);
}

TEST(ChildCommand, EnvironmentOverridesApplyInOrder)
{
    EXPECT_EQ(0, kratest::runInChild([&] {
                  setenv("KRA_KEPT", "k", 1);
                  setenv("KRA_GONE", "g", 1);
                  setenv("KRA_SET", "old", 1);
                  std::vector<std::string> env = KRAChildCommand::environmentWith(
                      {"KRA_SET=1", "KRA_NEW=a=b", "KRA_GONE", "KRA_SET=2", "KRA_NEVER"});
                  auto count = [&](const std::string& entry) {
                      return std::count(env.begin(), env.end(), entry);
                  };
                  EXPECT_EQ(1, count("KRA_KEPT=k"));
                  EXPECT_EQ(1, count("KRA_SET=2"));
                  EXPECT_EQ(0, count("KRA_SET=1"));
                  EXPECT_EQ(1, count("KRA_NEW=a=b"));
                  for (const std::string& entry : env) {
                      EXPECT_NE(0u, entry.find("KRA_GONE")) << entry;
                      EXPECT_NE(0u, entry.find("KRA_NEVER")) << entry;
                  }

                  // The child gets exactly the prepared environment.
                  KRAChildCommand command(
                      {"/bin/sh", "-c", "echo \"$KRA_SET $KRA_NEW ${KRA_GONE-unset}\""}, env);
                  EXPECT_EQ("2 a=b unset\n", run(command).output);
              }));
}

// A descriptor survives exec only when the request names it, whatever its
// close-on-exec flag here.
TEST(ChildLauncher, OnlyNamedDescriptorsSurviveExec)
{
    int named = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int inheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(named, 0);
    ASSERT_GE(inheritable, 0);
    std::string script = "for fd in " + std::to_string(named) + " " + std::to_string(inheritable) +
                         "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done; exit 0";
    KRAChildCommand command({"/bin/sh", "-c", script}, KRAChildCommand::environmentWith({}));
    KRAChildRequest request;
    request.keepOpen = {named};
    Ran ran = run(command, request);
    EXPECT_EQ(0, ran.execError);
    EXPECT_EQ("open " + std::to_string(named) + "\n", ran.output);
    EXPECT_EQ(0, ran.status);
    close(named);
    close(inheritable);
}

// Standard streams may come from standard descriptors, even crosswise: no
// dup2 may overwrite a source still to be placed.
TEST(ChildLauncher, StandardStreamsFromStandardDescriptors)
{
    EXPECT_EQ(0, kratest::runInChild([&] {
                  int first[2], second[2];
                  ASSERT_EQ(0, pipe(first));
                  ASSERT_EQ(0, pipe(second));
                  ASSERT_EQ(1, dup2(first[1], 1));
                  ASSERT_EQ(2, dup2(second[1], 2));
                  close(first[1]);
                  close(second[1]);
                  KRAChildCommand command({"/bin/sh", "-c", "echo out; echo err >&2"},
                                          KRAChildCommand::environmentWith({}));
                  KRAChildRequest request;
                  request.command = &command;
                  request.stdio[1] = 2;
                  request.stdio[2] = 1;
                  int execError = -1;
                  pid_t pid = KRAChildLauncher::start(request, &execError);
                  ASSERT_GT(pid, 0);
                  int status = -1;
                  EXPECT_EQ(KRAChildLauncher::kEnded, KRAChildLauncher::wait(pid, -1, &status));
                  EXPECT_EQ(0, status);
                  int null = open("/dev/null", O_WRONLY);
                  dup2(null, 1);
                  dup2(null, 2);
                  EXPECT_EQ("err\n", readAll(first[0]));
                  EXPECT_EQ("out\n", readAll(second[0]));
              }));
}

// A runner's end does not wait for ever: signal 15, then 9 five seconds later.
TEST(ChildLauncher, RunnerEndsAChildThatIgnoresTerm)
{
    const char* argv[] = {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 60", nullptr};
    pid_t pid;
    std::chrono::steady_clock::time_point start;
    {
        HWExec runner;
        ASSERT_EQ(0, runner.exec(0x2, argv, nullptr));
        pid = runner.getPid();
        ASSERT_STREQ("ready", runner.gets(2)); // the trap is in place
        start = std::chrono::steady_clock::now();
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, KRAChildLauncher::kEndGraceMilliseconds / 1000.0 - 0.5);
    EXPECT_LT(took, 3 * KRAChildLauncher::kEndGraceMilliseconds / 1000.0);
    EXPECT_STREQ(" signaled [9]", getErrorMessage());
    EXPECT_NE(0, kill(pid, 0)); // collected
}

// With the runner replaced, GenExec's runs see the scripted output and status;
// the runner saw the argument vectors and environments.
TEST(ChildLauncher, ReplacedRunnerAnswersGenExecWithoutForking)
{
    kratest::ScriptedChildRunner fake;
    fake.script({"one\ntwo\n", "", 0});
    fake.script({"out\n", "warning\n", 3 << 8});
    fake.script({"", "", 127 << 8, ENOENT});
    const char* argv[] = {"kra-tool-nowhere", "--list", nullptr};
    const char* env[] = {"KRA_MODE=test", nullptr};

    HWExec runner;
    ASSERT_EQ(0, runner.exec(0x2, argv, env));
    EXPECT_STREQ("one", runner.gets(2));
    EXPECT_STREQ("two", runner.gets(2));
    EXPECT_EQ(nullptr, runner.gets(2));
    EXPECT_EQ(0, runner.wait());

    EXPECT_EQ(3 << 8, runner.execWithOutputError(argv, 0, 100000));
    EXPECT_EQ("out\n", runner.getOutput(2));
    EXPECT_EQ("warning\n", runner.getOutput(4));
    EXPECT_STREQ("warning\n", getErrorMessage());

    EXPECT_EQ(-2, runner.execf(argv));
    EXPECT_STREQ("can't exec : No such file or directory", getErrorMessage());

    ASSERT_EQ(3u, fake.starts.size());
    const std::vector<std::string> expected = {"kra-tool-nowhere", "--list"};
    for (const auto& started : fake.starts)
        EXPECT_EQ(expected, started.argv);
    const std::vector<std::string>& first = fake.starts[0].env;
    EXPECT_EQ(1, std::count(first.begin(), first.end(), "KRA_MODE=test"));
    EXPECT_EQ(0, std::count(fake.starts[1].env.begin(), fake.starts[1].env.end(), "KRA_MODE=test"));
    EXPECT_TRUE(fake.signals.empty()); // every child had ended
}

} // namespace
