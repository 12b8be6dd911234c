// The stand-in of the platform that the system layer's tests run on: the
// scripted tools record exactly what they were given, run test functions or
// hand the start to the real program, and in strict mode refuse a start
// nobody scripted; veexec vectors read back into options and command; the
// temporary node tree.
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"

#include "common/HWExec.h"
#include "sys/internal/PlatformPaths.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

using krasystest::veexecWords;
using kratest::ScriptedChildRunner;

namespace {

// The pointers point into the strings of words, so words must outlive the list; the final nullptr
// ends it as an argv.
std::vector<const char*> pointers(const std::vector<std::string>& words)
{
    std::vector<const char*> list;
    for (const std::string& word : words)
        list.push_back(word.c_str());
    list.push_back(nullptr);
    return list;
}

// True when stat succeeds on the path.
bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// With strict set and nothing scripted, this start has no answer; the test expects a nonfatal
// failure that names the vector joined by blanks.
void unscriptedStart()
{
    ScriptedChildRunner tools;
    tools.strict = true;
    HWExec runner;
    const char* argv[] = {"krctl", "status", "101", nullptr};
    runner.exec(argv);
    runner.wait();
}

} // namespace

TEST(ScriptedTools, RecordWordsEnvironmentAndInputExactly)
{
    ScriptedChildRunner tools;
    ScriptedChildRunner::Answer answer;
    answer.out = "done\n";
    tools.script(answer);
    // The blank, the quotes, the empty word and the backslash must all come back as the same
    // words, so nothing on the way may split or quote them.
    const std::vector<std::string> words = {"krctl", "set", "a b", "\"quoted\"", "", "back\\slash"};
    std::vector<const char*> argv = pointers(words);
    const char* env[] = {"LANG=C", nullptr};
    // The length of 13 keeps the leading NUL byte; built from the bare literal, the string would
    // stop there and be empty.
    const std::string input("\0\xff\n binary \r\n", 13);

    HWExec runner;
    ASSERT_EQ(runner.exec(GenExec::STREAM_IN | GenExec::STREAM_OUT, argv.data(), env), 0);
    ASSERT_EQ(runner.puts(input.data(), static_cast<int>(input.size())), 0);
    // The scripted "done\n" is read back as "done", without its line feed.
    EXPECT_STREQ(runner.gets(GenExec::STREAM_OUT), "done");
    EXPECT_EQ(runner.wait(), 0);

    ASSERT_EQ(tools.starts.size(), 1u);
    EXPECT_EQ(tools.starts[0].argv, words);
    const auto& environment = tools.starts[0].env;
    // Only containment is checked, so the recorded environment may hold more entries than the one
    // passed.
    EXPECT_NE(std::find(environment.begin(), environment.end(), "LANG=C"), environment.end());
    EXPECT_EQ(tools.starts[0].in, input);
}

TEST(ScriptedTools, StartFunctionsHandOverAndStrictness)
{
    kratest::TempDir dir;
    kratest::SystemPath path;
    ScriptedChildRunner tools;
    tools.strict = true;
    // A tool that makes a tree while it runs.
    ScriptedChildRunner::Answer making;
    // atStart gets the recorded start; argv[2] is "private", so it makes dir/private while the
    // tool runs.
    making.atStart = [&](const ScriptedChildRunner::Start& start) {
        ASSERT_EQ(start.argv.size(), 3u);
        EXPECT_EQ(mkdir(dir.file(start.argv[2]).c_str(), 0755), 0);
    };
    // A raw wait status: exit code 3 in the high byte, which wait hands back unchanged.
    making.status = 3 << 8;
    tools.script(making);
    // A program of the system that runs for real.
    ScriptedChildRunner::Answer real;
    // Answers are used in order: the first start gets making, the second runs the real printf.
    real.handOver = true;
    tools.script(real);

    HWExec create;
    const char* createArgv[] = {"krctl", "create", "private", nullptr};
    ASSERT_EQ(create.exec(createArgv), 0);
    EXPECT_EQ(create.wait(), 3 << 8);
    EXPECT_TRUE(exists(dir.file("private")));

    HWExec print;
    const char* printArgv[] = {"printf", "%s|", "a b", "c", nullptr};
    ASSERT_EQ(print.exec(GenExec::STREAM_OUT, printArgv, nullptr), 0);
    // printf repeats its format for each argument, so "a b|c|" shows that "a b" arrived as one
    // argument.
    EXPECT_STREQ(print.gets(GenExec::STREAM_OUT), "a b|c|");
    EXPECT_EQ(print.wait(), 0);
    EXPECT_EQ(tools.starts.size(), 2u);
    EXPECT_TRUE(tools.signals.empty());

    EXPECT_NONFATAL_FAILURE(unscriptedStart(),
                            "a start without a scripted answer: krctl status 101");
}

TEST(ScriptedTools, VEExecWordsOfEveryOptionForm)
{
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> prefix;
        std::vector<std::string> command;
    };
    // The prefix runs through the options and their values, the VE id and the root; the command is
    // everything after. In the third case "\\\"" becomes a quote and "\\\\" a single backslash,
    // and the trailing empty word stays. With no command the list is empty, and in the fifth case
    // a backslash before an ordinary character is kept.
    const Case cases[] = {
        {{"veexec", "101", "/vz/root/101", "ls", "-l"},
         {"veexec", "101", "/vz/root/101"},
         {"ls", "-l"}},
        {{"veexec", "-s", "1",  "-O", "a",  "-O",    "b c", "-p", "-u",  "0", "-G", "wheel",
          "-g",     "10", "-r", "/r", "-d", "/home", "-m",  "0",  "102", "/", "id"},
         {"veexec", "-s", "1",  "-O", "a",  "-O", "b c",   "-p", "-u", "0",   "-G",
          "wheel",  "-g", "10", "-r", "/r", "-d", "/home", "-m", "0",  "102", "/"},
         {"id"}},
        {{"veexec", "-U", "web", "103", "/vz/root/103", "sh", "-c", "echo \\\"hi\\\" \\\\n", ""},
         {"veexec", "-U", "web", "103", "/vz/root/103"},
         {"sh", "-c", "echo \"hi\" \\n", ""}},
        {{"veexec", "0", "/"}, {"veexec", "0", "/"}, {}},
        {{"veexec", "104", "/r", "a\\b", "end\\\\"}, {"veexec", "104", "/r"}, {"a\\b", "end\\"}},
    };
    for (const Case& c : cases) {
        krasystest::VEExecWords words = veexecWords(c.argv);
        EXPECT_EQ(words.prefix, c.prefix);
        EXPECT_EQ(words.command, c.command);
    }
    // Both malformed vectors give a nonfatal failure carrying the message and do not abort the
    // test.
    EXPECT_NONFATAL_FAILURE(veexecWords({"krctl", "101", "/"}), "not a veexec vector");
    EXPECT_NONFATAL_FAILURE(veexecWords({"veexec", "-p", "101"}), "without VE identifier");
}

TEST(SysRoot, TreeAccessAndTools)
{
    auto body = [](krasystest::SysRoot& node) {
        EXPECT_EQ(krasys_paths::root(), node.path());
        EXPECT_NE(kratest::readFile(node.path() + "/etc/sysconfig/kr")
                      .find("LOCKDIR=\"" + node.lockDir() + "\""),
                  std::string::npos);
        // State 3 passed here is what getVE later reports in ve->state.
        node.addVE(101, "ONBOOT=\"yes\"\n", 3);
        node.addVeinfoLine("     101     3   5   10.0.0.1");
        EXPECT_TRUE(exists(node.veRoot(101)));
        EXPECT_TRUE(exists(node.vePrivate(101)));
        EXPECT_NE(kratest::readFile(node.path() + "/etc/sysconfig/kr-scripts/101.conf")
                      .find("ONBOOT=\"yes\""),
                  std::string::npos);
        EXPECT_EQ(kratest::readFile(node.path() + "/proc/kr/veinfo"),
                  "     101     3   5   10.0.0.1\n");

        ASSERT_NE(veaccess, nullptr);
        std::unique_ptr<KRAVECore> ve(veaccess->getVE(101));
        ASSERT_NE(ve, nullptr);
        EXPECT_EQ(ve->state, 3);
        EXPECT_EQ(ve->getVERoot(), node.veRoot(101));
        EXPECT_EQ(veaccess->getVE(102), nullptr);
        std::unique_ptr<KRAKRConfig> config(veaccess->getKRConfig());
        ASSERT_NE(config, nullptr);
        EXPECT_STREQ(config->getLockDir(), node.lockDir().c_str());
        // 102 is the free id expected after 101.
        std::unique_ptr<KRAVECore> free(veaccess->getFreeVE(101));
        ASSERT_NE(free, nullptr);
        EXPECT_EQ(free->veid(), 102);
        // The type change reaches saveVEConfig, so it can be checked through saved instead of on
        // disk.
        EXPECT_EQ(veaccess->changeVEType(*ve, KRAVEType(2)), 0);
        ASSERT_EQ(node.access.saved.size(), 1u);
        EXPECT_EQ(node.access.saved[0].veid, 101);
        EXPECT_EQ(node.access.saved[0].type, 2);

        EXPECT_TRUE(node.tools.strict);
        ScriptedChildRunner::Answer answer;
        answer.out = "VEID 101 exist mounted running\n";
        node.tools.script(answer);
        HWExec krctl;
        const char* argv[] = {krasys_paths::kKrctl, "status", "101", nullptr};
        ASSERT_EQ(krctl.exec(GenExec::STREAM_OUT, argv, nullptr), 0);
        EXPECT_STREQ(krctl.gets(GenExec::STREAM_OUT), "VEID 101 exist mounted running");
        EXPECT_EQ(krctl.wait(), 0);
    };
    EXPECT_EQ(0, krasystest::runInSysRoot(body));
    // Once the body has run, the SysRoot's destructor has cleared the platform root.
    EXPECT_TRUE(krasys_paths::root().empty());
}
