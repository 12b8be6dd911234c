// Programs run inside a VE: the tool's vector for each kind of run (read
// back by the tool's own contract), the refusals before anything starts,
// veExecParse over real programs on the node, and the output splitter.
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "support/TestSupport.h"
#include "sys/platform/VEExec.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::veexecWords;
using Words = std::vector<std::string>;

namespace {

// Builds a null-terminated argument array of pointers into words, so words must outlive the result
// and stay unchanged while it is used.
std::vector<const char*> pointers(const Words& words)
{
    std::vector<const char*> list;
    for (const std::string& word : words)
        list.push_back(word.c_str());
    list.push_back(nullptr);
    return list;
}

// One row of the vector table: the runner flags, the setup applied to a fresh runner, and the
// option words expected before the VE identifier.
struct VectorCase {
    const char* name;
    int flags;
    std::function<void(VEExec&)> setUp;
    Words options; // between "veexec" and the VE identifier
};

} // namespace

TEST(VEExec, BuildsTheToolVectorForEachKindOfRun)
{
    // Each flag bit is tested with and without its setting. The stream words need 0x400, -p comes
    // from 0x800 alone, and credentials appear only with 0x1000, as the unflagged uid row shows.
    const std::vector<VectorCase> cases = {
        {"no flags", 0, [](VEExec&) {}, {}},
        {"stream", 0x400, [](VEExec& r) { r.setStream("log"); }, {"-s", "log"}},
        {"two options",
         0,
         [](VEExec& r) {
             r.addOptions("func");
             r.addOptions("x");
         },
         {"-O", "func", "-O", "x"}},
        {"-p", 0x800, [](VEExec&) {}, {"-p"}},
        {"uid 0 and a user",
         0x1000,
         [](VEExec& r) {
             // With both a uid and a user set, only -u is expected: the uid takes the place of the
             // user name.
             r.credentials.uid = 0;
             r.credentials.user = "bob";
         },
         {"-u", "0"}},
        {"user alone", 0x1000, [](VEExec& r) { r.credentials.user = "bob"; }, {"-U", "bob"}},
        {"no credentials set", 0x1000, [](VEExec&) {}, {}},
        {"credentials unflagged", 0, [](VEExec& r) { r.credentials.uid = 5; }, {}},
        {"every credential",
         0x1000 | 0x800 | 0x400,
         [](VEExec& r) {
             r.setStream("s");
             r.addOptions("o");
             r.credentials.uid = 7;
             r.credentials.groups = {"wheel", "adm"};
             r.credentials.gids = {10, 4};
             r.credentials.r = "rr";
             r.credentials.d = "/home";
             // The expected order is -s, -O, -p, then -u, each -G, each -g, -r, -d and -m, with
             // groups and gids in the order they were given.
             r.credentials.m = 0;
         },
         {"-s", "s",  "-O", "o", "-p", "-u", "7",  "-G",    "wheel", "-G", "adm",
          "-g", "10", "-g", "4", "-r", "rr", "-d", "/home", "-m",    "0"}},
    };
    EXPECT_EQ(runInSysRoot([&](SysRoot& node) {
                  node.addVE(101);
                  std::unique_ptr<KRAVECore> ve(veaccess->getVE(101));
                  // The command carries quotes, a trailing backslash, a shell variable and an
                  // empty word, so the tool's escaping is checked on each kind.
                  const Words command = {"echo", "say \"hi\"", "a\\", "$HOME", ""};
                  for (const auto& c : cases) {
                      SCOPED_TRACE(c.name);
                      // One answer is queued per run, and a fresh runner per case keeps options
                      // from building up across rows.
                      node.tools.script({});
                      VEExec runner(ve.get(), 8192);
                      c.setUp(runner);
                      // The pointer array is a temporary that lives until the end of this full
                      // expression, which is long enough for exec to use it.
                      ASSERT_EQ(runner.exec(c.flags, pointers(command).data(), nullptr), 0)
                          << getErrorMessage();
                      EXPECT_GE(runner.wait(), 0);
                      Words argv = node.tools.starts.back().argv;
                      Words expected = {"veexec"};
                      expected.insert(expected.end(), c.options.begin(), c.options.end());
                      expected.push_back("101");
                      // After the options come the VE number and the VE's root path, and only then
                      // the command.
                      expected.push_back(node.veRoot(101));
                      EXPECT_EQ(veexecWords(argv).prefix, expected);
                      EXPECT_EQ(veexecWords(argv).command, command);
                      // The escapes themselves, as the tool receives them.
                      EXPECT_EQ(argv[argv.size() - 4], "say \\\"hi\\\"");
                      EXPECT_EQ(argv[argv.size() - 3], "a\\\\");
                  }
              }),
              0);
}

TEST(VEExec, VEZeroRunsOnTheNodeRootAndTheEnvironmentReachesTheChild)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            std::unique_ptr<KRAVECore> ve(KRAVEAccess::getDummyVE(0));
            // The root variable is set to a VE path, yet the expected vector names / as the root,
            // so VE 0 runs on the node's root whatever its variable says.
            ve->setVERootVar("/vz/root/0");
            node.tools.script({});
            VEExec runner(ve.get(), 8192);
            EXPECT_EQ(runner.veid(), 0);
            const char* argv[] = {"hostname", nullptr};
            const char* env[] = {"LANG=C", "KRA_X=1", nullptr};
            ASSERT_EQ(runner.exec(0, argv, env), 0) << getErrorMessage();
            runner.wait();
            const auto& start = node.tools.starts.back();
            EXPECT_EQ(start.argv, (Words{"veexec", "0", "/", "hostname"}));
            // Each setting from the environment array must appear in the tool's environment; other
            // entries may be present as well.
            for (const char* setting : {"LANG=C", "KRA_X=1"})
                EXPECT_NE(std::find(start.env.begin(), start.env.end(), setting), start.env.end())
                    << setting;
        }),
        0);
    // A runner without a VE reports the largest int as its VE number.
    EXPECT_EQ(VEExec(nullptr, 8192).veid(), 2147483647);
}

TEST(VEExec, RefusesAStoppedVEAndOneWithoutRootBeforeStarting)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(102, "", 4); // mounted, not running
                  node.addVE(103);
                  // Clearing the root leaves a running VE with no VE_ROOT, which is the second
                  // refusal below.
                  node.access.ves[103].root.clear();
                  const char* argv[] = {"true", nullptr};
                  struct {
                      int veid;
                      const char* text;
                  } cases[] = {{102, "VE#102 is not running"},
                               {103, "cannot read VE#103 config, parameter VE_ROOT"}};
                  for (const auto& c : cases) {
                      std::unique_ptr<KRAVECore> ve(veaccess->getVE(c.veid));
                      VEExec runner(ve.get(), 8192);
                      // Both refusals come back as -7 with the message set, before any tool
                      // starts.
                      EXPECT_EQ(runner.exec(0, argv, nullptr), -7);
                      EXPECT_STREQ(getErrorMessage(), c.text);
                  }
                  EXPECT_TRUE(node.tools.starts.empty());
                  // A null VE is refused the same way.
                  EXPECT_EQ(VEExec(nullptr, 8192).exec(0, argv, nullptr), -7);
              }),
              0);
}

namespace {

// Stops at the stop-th line and keeps its value.
struct StopAt : KRAVEExecOutputParser {
    explicit StopAt(int line) : stop(line) {}
    int parseLine(const char* line) override
    {
        last = line;
        // seen counts lines from 1, so a stop of 2 returns 42 on the second line. A stop of -1
        // never matches, so every line is read.
        return ++seen == stop ? 42 : 0;
    }
    int stop;
    int seen = 0;
    std::string last;
};

} // namespace

TEST(VEExecParse, AParserStopsARealRunWhichIsEndedAndLeavesNoDescriptor)
{
    // Descriptors are counted before the runs, so any pipe left open by veExecParse would show up
    // as a difference.
    int before = kratest::countOpenFds();
    // Other cases may leave children of their own (a detached removal is
    // never reaped): only this run's child must be gone.
    std::vector<pid_t> children = kratest::childrenOf(getpid());
    StopAt parser(2);
    const char* seq[] = {"seq", "1", "1000000", nullptr};
    // VE 0 runs seq on the node itself. The parser's 42 on the second line ends the parse and is
    // returned, so the rest of the million lines is never read and the process producing them must
    // be ended.
    EXPECT_EQ(veExecParse(0, seq, &parser), 42);
    EXPECT_EQ(parser.last, "2");
    EXPECT_EQ(kratest::countOpenFds(), before);
    for (pid_t child : kratest::childrenOf(getpid())) // ended and reaped: no new child left
        EXPECT_TRUE(std::binary_search(children.begin(), children.end(), child)) << child;

    StopAt all(-1);
    const char* two[] = {"seq", "1", "2", nullptr};
    EXPECT_EQ(veExecParse(0, two, &all), 0);
    EXPECT_EQ(all.seen, 2);
    const char* failing[] = {"sh", "-c", "exit 3", nullptr};
    // The result is the raw wait status, not the exit code: exit 3 shifted left by 8 is 768.
    EXPECT_EQ(veExecParse(0, failing, nullptr), 3 << 8);
    EXPECT_EQ(kratest::countOpenFds(), before);
}

TEST(VEExecParse, AnUnknownVEGivesMinusSeven)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  const char* argv[] = {"true", nullptr};
                  // An unknown VE is treated as not running and is refused before any tool starts.
                  EXPECT_EQ(veExecParse(555, argv, nullptr), -7);
                  EXPECT_STREQ(getErrorMessage(), "VE#555 is not running");
                  EXPECT_TRUE(node.tools.starts.empty());
              }),
              0);
}

TEST(VEExecParse, RunsInAVEThroughTheTool)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  kratest::ScriptedChildRunner::Answer answer;
                  answer.out = "a:b\nc:d\n";
                  // The scripted tool prints two lines, so the parser must see exactly two.
                  node.tools.script(answer);
                  StopAt parser(-1);
                  const char* argv[] = {"cat", "/etc/passwd", nullptr};
                  EXPECT_EQ(veExecParse(101, argv, &parser), 0);
                  EXPECT_EQ(parser.seen, 2);
                  EXPECT_EQ(node.tools.starts.back().argv,
                            (Words{"veexec", "101", node.veRoot(101), "cat", "/etc/passwd"}));
              }),
              0);
}

TEST(ParseFormatedOutput, SplitsInPlace)
{
    char* fields[4];
    char line[] = "a:b:c:d\r\n";
    // The last field keeps the rest of the line, colons included, and the CR and LF are cut off:
    // a:b:c:d split into three fields gives a, b and c:d.
    ASSERT_EQ(KRAVEExecOutputParser::parseFormatedOutput(line, fields, 3), 3);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_STREQ(fields[1], "b");
    EXPECT_STREQ(fields[2], "c:d");

    char comment[] = "#x:y";
    // The fields are preset to non-null values, so the nulls checked below show that a comment
    // line clears them.
    fields[0] = fields[1] = comment;
    EXPECT_EQ(KRAVEExecOutputParser::parseFormatedOutput(comment, fields, 2), 0);
    EXPECT_EQ(fields[0], nullptr);
    EXPECT_EQ(fields[1], nullptr);

    char empty[] = "\n";
    // A bare newline counts as one empty field, and the fields after it are set to null.
    EXPECT_EQ(KRAVEExecOutputParser::parseFormatedOutput(empty, fields, 4), 1);
    EXPECT_STREQ(fields[0], "");
    EXPECT_EQ(fields[1], nullptr);

    char few[] = "x:y";
    // With fewer fields than allowed, the count is 2 and the first unused slot is null.
    EXPECT_EQ(KRAVEExecOutputParser::parseFormatedOutput(few, fields, 4), 2);
    EXPECT_STREQ(fields[1], "y");
    EXPECT_EQ(fields[2], nullptr);
}
