// The node-side steps of a migration: the argument vectors and results of the
// four migration tools (scripted), the refusal of names the tools would take
// for options, and the ssh keys read on the node and installed in the
// Service VE through the agent's shell tool.
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"

#include "common/ErrorMessage.h"
#include "lib/request/KRASshKeys.h"
#include "lib/vemodel/KRATemplate.h"
#include "sys/node/KRAHWMSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Words = std::vector<std::string>;
using Answer = kratest::ScriptedChildRunner::Answer;

namespace {

// Builds the template list for the migrate and prepare_migrate overloads that take templates; each
// name becomes a KRATemplate with a null second argument, in the given order, so templates({"t1",
// "t2"}) ends the argv with "t1", "t2".
KRAOffsetArray<KRATemplate> templates(const Words& names)
{
    KRAOffsetArray<KRATemplate> list;
    for (const std::string& name : names)
        list.push_back(KRATemplate(name.c_str(), nullptr));
    return list;
}

// The status is shaped like a wait status, with the exit code in the second byte: exited(9) stores
// 2304, which WEXITSTATUS reads back as 9. The out text is what the tool prints on stdout.
Answer exited(int code, const std::string& out = std::string())
{
    Answer answer;
    answer.status = code << 8;
    answer.out = out;
    return answer;
}

// Every case scripts one answer, sets the source host to "src" and calls one method. It then
// expects exactly one tool start with the given argv, and on failure the error code and the tool's
// output in the error text. The tool follows from the call: migrate with VE pairs runs krmsrc,
// prepare_migrate with pairs runs krmdest, migrate with templates runs krmtemplate, and
// prepare_migrate with templates runs krmdestmpl.
TEST(NodeMigration, ToolVectorsAndResults)
{
    // A pair with a zero second id is passed as the bare first id, "101", and any other pair as
    // "first:second", "102:202".
    const std::vector<std::pair<int, int>> pairs = {{101, 0}, {102, 202}};
    const Words prefix = {"-agent", "-b", "--keeper"};
    struct Case {
        const char* name;
        // The call's bool, bool, int and string arguments map to words as the cases show. The
        // first bool gives "-f" and the second "-s". The int gives "-r yes" when positive, "-r no"
        // at 0 and nothing at -1. The mode "online" gives "--online", and "lazy" gives "--online
        // --lazy" and drops "-s".
        std::function<int(KRAHWMSystem&)> call;
        Answer answer;
        // The expected return value, also expected as the getLastError code whenever it is not 0.
        int result;
        Words argv; // empty: no tool runs
    } cases[] = {
        {"pairs, nostart, no remove",
         [&](KRAHWMSystem& h) { return h.migrate("dst", pairs, false, true, -1, ""); },
         exited(0),
         0,
         {"krmsrc", "-agent", "-b", "--keeper", "-s", "src", "dst", "101", "102:202"}},
        {"lazy outweighs nostart",
         [&](KRAHWMSystem& h) { return h.migrate("dst", pairs, false, true, -1, "lazy"); },
         exited(0),
         0,
         {"krmsrc", "-agent", "-b", "--keeper", "--online", "--lazy", "src", "dst", "101",
          "102:202"}},
        {"online, forced, remove 5",
         [&](KRAHWMSystem& h) { return h.prepare_migrate("dst", pairs, true, false, 5, "online"); },
         exited(0),
         0,
         {"krmdest", "-agent", "-b", "--keeper", "-f", "--online", "-r", "yes", "src", "dst", "101",
          "102:202"}},
        {"templates, remove 0",
         [&](KRAHWMSystem& h) {
             // With the remove count 0 the argv carries "-r no", against "-r yes" for 5 in the
             // case above; here the call has no mode argument.
             return h.migrate("dst", templates({"t1", "t2"}), false, false, 0);
         },
         exited(0),
         0,
         {"krmtemplate", "-agent", "-b", "--keeper", "-r", "no", "src", "dst", "t1", "t2"}},
        {"templates to the destination",
         [&](KRAHWMSystem& h) {
             // The second bool is true here, so "-s" comes before the source and destination
             // names, as in the pairs case.
             return h.prepare_migrate("dst", templates({"t1"}), false, true, -1);
         },
         exited(0),
         0,
         {"krmdestmpl", "-agent", "-b", "--keeper", "-s", "src", "dst", "t1"}},
        {"exit 9",
         [&](KRAHWMSystem& h) { return h.migrate("dst", pairs, false, false, -1, ""); },
         exited(9, "busy\n"),
         -24,
         {"krmsrc", "-agent", "-b", "--keeper", "src", "dst", "101", "102:202"}},
        {"exit 1",
         [&](KRAHWMSystem& h) { return h.migrate("dst", pairs, false, false, -1, ""); },
         exited(1, "broken\n"),
         -23,
         {"krmsrc", "-agent", "-b", "--keeper", "src", "dst", "101", "102:202"}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message, since all cases share one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      // The only scripted answer, so the single tool start expected below gets
                      // this status and output.
                      node.tools.script(c.answer);
                      KRAHWMSystem hwm;
                      // The source host name becomes the word "src" that every argv puts before
                      // "dst".
                      EXPECT_EQ(0, hwm.setSourceHN("src"));
                      EXPECT_EQ(c.result, c.call(hwm));
                      // ASSERT stops the lambda when the count is wrong, so starts[0] is never
                      // read from an empty list.
                      ASSERT_EQ(1u, node.tools.starts.size());
                      EXPECT_EQ(c.argv, node.tools.starts[0].argv);
                      // Exit 9 maps to -24 and exit 1 to -23. The search takes the whole stdout,
                      // newline included, so the error text must hold the output as printed.
                      if (c.result != 0) {
                          EXPECT_EQ(c.result, hwm.getLastError().code);
                          EXPECT_NE(std::string::npos,
                                    std::string(hwm.getLastErrorStr()).find(c.answer.out));
                      }
                  }));
    }
}

// A tool that cannot be started is reported as -23, yet still counts as one start. Names beginning
// with a dash are refused with -23 before any tool starts, whether the destination, a template or
// the source host.
TEST(NodeMigration, MissingToolAndOptionLikeNames)
{
    EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                  Answer missing;
                  // An exec error of ENOENT stands for a tool binary that is not there, not for a
                  // tool that ran and failed.
                  missing.execError = ENOENT;
                  node.tools.script(missing);
                  KRAHWMSystem hwm;
                  hwm.setSourceHN("src");
                  EXPECT_EQ(-23, hwm.migrate("dst", {{101, 0}}, false, false, -1, ""));
                  EXPECT_EQ(1u, node.tools.starts.size());

                  // Nothing runs for a name the tool would read as an option.
                  EXPECT_EQ(-23, hwm.migrate("-oX", {{101, 0}}, false, false, -1, ""));
                  // The refusal names the rejected word in quotes.
                  EXPECT_STREQ("invalid name '-oX'", hwm.getLastErrorStr());
                  EXPECT_EQ(-23,
                            hwm.prepare_migrate("dst", templates({"--lazy"}), false, false, -1));
                  // The source host is checked when the migration runs, not by setSourceHN, whose
                  // result is not tested here.
                  hwm.setSourceHN("-f");
                  EXPECT_EQ(-23, hwm.prepare_migrate("dst", {{1, 2}}, false, false, -1, ""));
                  // The count is still the one start of the missing tool, so none of the three
                  // refused calls started a tool.
                  EXPECT_EQ(1u, node.tools.starts.size());
              }));
}

// The agent's shell tool; every key read and key install is expected to run it with these words.
const char kKrshell[] = "/opt/kragent/bin/krshell";

// For each type the tool runs twice, "-g" with indexes 1 and 2, filling key and key2. "kragent"
// and "backup" read user root and "migrate" reads krmig. Only the first output line is kept,
// without its newline, so "ssh-rsa AAA1 a\nmore\n" gives "ssh-rsa AAA1 a". "migrate" without VE 1
// fails with -21 and runs nothing, while "backup" without VE 1 still reads. A failed first read
// gives -21 and skips the second read, leaving key2 empty.
TEST(NodeKeys, ReadsBothKindsOfTheTypesUser)
{
    struct Case {
        const char* type;
        bool serviceVE;
        std::vector<Answer> answers;
        int result;
        std::vector<Words> argv;
        std::string key, key2;
    } cases[] = {
        {"kragent",
         true,
         {exited(0, "ssh-rsa AAA1 a\nmore\n"), exited(0, "ssh-rsa AAA2 b\n")},
         0,
         {{kKrshell, "-g", "root", "1"}, {kKrshell, "-g", "root", "2"}},
         "ssh-rsa AAA1 a",
         "ssh-rsa AAA2 b"},
        {"backup",
         false,
         {exited(0, ""), exited(0, "k2\n")},
         0,
         {{kKrshell, "-g", "root", "1"}, {kKrshell, "-g", "root", "2"}},
         "",
         "k2"},
        {"migrate",
         true,
         {exited(0, "k1\n"), exited(0, "k2")},
         0,
         {{kKrshell, "-g", "krmig", "1"}, {kKrshell, "-g", "krmig", "2"}},
         "k1",
         "k2"},
        {"migrate", false, {}, -21, {}, "", ""},
        {"kragent", true, {exited(1, "k1\n")}, -21, {{kKrshell, "-g", "root", "1"}}, "k1", ""},
    };
    for (const Case& c : cases) {
        // The trace holds both the type and whether VE 1 exists, since "migrate" and "kragent"
        // each appear twice.
        SCOPED_TRACE(std::string(c.type) + (c.serviceVE ? " with" : " without") + " VE 1");
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      // VE 1 is the Service VE; only some types need it before anything runs.
                      if (c.serviceVE)
                          node.addVE(1);
                      // Answers queue in order, one for each expected run of the tool.
                      for (const Answer& answer : c.answers)
                          node.tools.script(answer);
                      KRAHWMSystem hwm;
                      KRASshKeys keys;
                      EXPECT_EQ(c.result, hwm.getSshKeys(c.type, &keys));
                      // Collects every start, so an extra or missing run fails the comparison
                      // below.
                      std::vector<Words> argv;
                      for (const auto& start : node.tools.starts)
                          argv.push_back(start.argv);
                      EXPECT_EQ(c.argv, argv);
                      EXPECT_EQ(c.key, keys.key);
                      EXPECT_EQ(c.key2, keys.key2);
                  }));
    }
}

// Each non-empty key is installed by one krshell "-s" run inside VE 1, for the user matching the
// type, with index 1 or 2 and the key on stdin. The users are kragent0 for "kragent", krbackup for
// "backup" and krmig for "migrate". The key is passed byte for byte, so a newline or control byte
// inside it reaches stdin unchanged. An empty key is skipped, so the "kragent" case runs only
// index 2. A failure returns -22 and stops before the second key.
TEST(NodeKeys, InstallsEachNonEmptyKeyInTheServiceVE)
{
    struct Case {
        const char* type;
        KRASshKeys keys;
        std::vector<Answer> answers;
        int result;
        std::vector<std::pair<Words, std::string>> runs; // command inside VE 1, its input
        std::string error;
    } cases[] = {
        {"kragent",
         {"", "ssh-rsa K2 x\n\x01 raw"},
         {exited(0)},
         0,
         {{{kKrshell, "-s", "kragent0", "2"}, "ssh-rsa K2 x\n\x01 raw"}},
         ""},
        {"backup",
         {"k1", "k2"},
         {exited(0), exited(0)},
         0,
         {{{kKrshell, "-s", "krbackup", "1"}, "k1"}, {{kKrshell, "-s", "krbackup", "2"}, "k2"}},
         ""},
        {"migrate",
         {"k1", "k2"},
         {[] {
             // The failing run exits 3 and writes two lines on stderr with no final newline. The
             // expected error text is that stderr with a newline added.
             Answer failed = exited(3);
             failed.err = "no user\nno home";
             return failed;
         }()},
         -22,
         {{{kKrshell, "-s", "krmig", "1"}, "k1"}},
         "no user\nno home\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      node.addVE(1);
                      for (const Answer& answer : c.answers)
                          node.tools.script(answer);
                      KRAHWMSystem hwm;
                      EXPECT_EQ(c.result, hwm.setSshKeys(c.type, c.keys));
                      // ASSERT, so the index loop below never reads past the recorded starts.
                      ASSERT_EQ(c.runs.size(), node.tools.starts.size());
                      for (size_t i = 0; i < c.runs.size(); ++i) {
                          // veexecWords picks the command that runs inside the VE out of the argv
                          // of the exec into the VE.
                          EXPECT_EQ(c.runs[i].first,
                                    krasystest::veexecWords(node.tools.starts[i].argv).command);
                          EXPECT_EQ(c.runs[i].second, node.tools.starts[i].in);
                      }
                      if (c.result != 0) {
                          // The failure text is expected both as the last error of the object and
                          // as the shared error message.
                          EXPECT_EQ(c.error, hwm.getLastErrorStr());
                          EXPECT_EQ(c.error, getErrorMessage());
                      }
                  }));
    }
    // Without the Service VE nothing runs.
    EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                  // No addVE call, so VE 1 is absent: setSshKeys must fail with -22 before any
                  // tool starts.
                  KRAHWMSystem hwm;
                  EXPECT_EQ(-22, hwm.setSshKeys("kragent", KRASshKeys{"k1", "k2"}));
                  EXPECT_TRUE(node.tools.starts.empty());
              }));
}

} // namespace
