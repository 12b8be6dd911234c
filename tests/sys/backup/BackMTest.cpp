// The node's local backups over scripted backup tools in a temporary node:
// the vectors for the three kinds of backup node, the new backup's tag, the
// list lines and their latest-only folding, a search through the VE
// configurations stored in backups, restore and removal, the backup
// configuration checked against the vocabulary and written so that sourcing
// it runs nothing, and words that must never reach a tool.
#include "sys/support/PackageToolSupport.h"
#include "sys/support/SysRoot.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/GenExec.h"
#include "connection/internal/SshConfigWords.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRARawConfig.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "support/TestSupport.h"
#include "sys/backup/BackM.h"
#include "sys/internal/PlatformPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using krasystest::answer;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Words = std::vector<std::string>;

namespace {

// Raw wait statuses as the scripted runner answers them: exit code N is N << 8, so kExit1 is 256
// and kExit2 is 512.
const int kExit1 = 1 << 8;
const int kExit2 = 2 << 8;

// The id the library reports for this node. A case that leaves the node id empty expects it in the
// vector: after the node position for a backup, and after -d for a restore.
std::string localID()
{
    std::string id;
    BNode::getLocalNodeID(id);
    return id;
}

// A BNode of the given kind, id and host. In these cases kind 0 runs the tool directly, kind 1
// reaches host over ssh, and kind 2 runs it through the Service VE's console.
BNode nodeOf(int kind, const std::string& id, const std::string& host = "")
{
    BNode node;
    node.kind = kind;
    node.id = id;
    node.host = host;
    return node;
}

// The head of a vector that goes over ssh: the tool, --ssh-opts, then all ssh options as one
// comma-separated word (argv[2]) ending in the agent's backup_known_hosts option, then
// --server-side krbackup@bk.
std::string sshHead(const char* tool)
{
    return std::string(tool) + " --ssh-opts " +
           krasystest::shownWord(
               "-oProtocol=2,-oBatchMode=yes,-T,-oStrictHostKeyChecking=accept-new,-o" +
               kraconnection_ssh::knownHostsOption(getAgentEtcPath("backup_known_hosts"))) +
           " --server-side krbackup@bk";
}

// One string per start the scripted tools saw, in order. Each case clears starts first, so only
// its own runs show.
Words vectors(SysRoot& node)
{
    return krasystest::startedVectors(node.tools);
}

std::string shown(const std::vector<Backup>& backups)
{
    std::string text;
    for (const Backup& b : backups)
        text += b.id + " " + b.node.id + " " + std::to_string(b.veid) + " " +
                std::to_string(b.type) + " " + std::to_string(b.size) + " " +
                std::to_string(b.time) + " x" + std::to_string(b.count) + "\n";
    return text;
}

} // namespace

// Each row scripts one tool answer and checks the result code, the single vector, the tag left in
// the Backup and the error message.
TEST(BackM, BackupVectorsAndTheNewTag)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            node.addVE(1);
            const std::string root1 = node.veRoot(1);
            // Flags 5 gives "-s -z ... --rm-old". Flags 4 with the previous tag "old" gives
            // "--rm-tag old". The type picks -F (1), -I (2) or -i (4).
            const struct {
                const char* name;
                BNode node;
                KRABackupType type;
                int flags;
                const char* previous;
                const char* out;
                int status;
                int result;
                std::string vector;
                const char* tag;
                const char* error;
            } cases[] = {
                {"local, compressed, old ones removed", nodeOf(0, ""), 1, 5, "",
                 "start\narchived VEs: 1(tg1)\n", 0, 0,
                 "krbackup -s -z -F -j --rm-old " + localID() + " -e 101", "tg1", ""},
                {"over ssh", nodeOf(1, "bn", "bk"), 1, 5, "", "archived VEs: 1(tg1)\n", 0, 0,
                 sshHead("krbackup") + " -s -z -F -j --rm-old bn -e 101", "tg1", ""},
                {"the previous tag, the last line wins", nodeOf(0, "bn"), 4, 4, "old",
                 "archived VEs: 1(tg1)\narchived VEs: 2(tg2)\n", 0, 0,
                 "krbackup -i -j --rm-tag old bn -e 101", "tg2", ""},
                {"base", nodeOf(0, "bn"), 2, 0, "", "archived VEs:  7(b c)x\n", 0, 0,
                 "krbackup -I -j bn -e 101", "b c", ""},
                {"no tag after success", nodeOf(0, "bn"), 1, 0, "", "done\nok\n", 0, -3,
                 "krbackup -F -j bn -e 101", "", "No tag for VE#101 : doneok"},
                {"the tool fails", nodeOf(0, "bn"), 1, 0, "", "archived VEs: 1(tg1)\nbad\n", kExit1,
                 -3, "krbackup -F -j bn -e 101", "tg1", "archived VEs: 1(tg1)bad"},
                {"in the Service VE", nodeOf(2, "bn"), 1, 0, "", "archived VEs: 1(tg1)\n", 0, 0,
                 "krshellcon " + krasystest::shownWord(root1) +
                     " [bn -e 101] krbackup --client-side",
                 "prev", ""},
            };
            // The tag is taken from the text in parentheses after "archived VEs:". When several
            // lines carry one, the last wins, and "7(b c)x" yields "b c". Without such a line, or
            // when the tool fails, the result is -3, and the message holds the output lines joined
            // without their line ends.
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                // Clears the starts so vectors() shows only this case's run.
                node.tools.starts.clear();
                node.tools.script(answer(c.out, c.status));
                Backup backup;
                backup.id = c.previous;
                // The Service VE row expects "prev": the tag is preset so the case can check the
                // run leaves it unchanged.
                if (backup.id.empty() && std::string(c.tag) == "prev")
                    backup.id = "prev";
                // Clears the message so a success row, which expects an empty message, does not
                // see the previous row's error.
                setErrorMessage("%s", "");
                EXPECT_EQ(BackM::backup(101, c.type, c.node, c.flags, backup), c.result);
                EXPECT_EQ(vectors(node), Words{c.vector});
                EXPECT_EQ(backup.id, c.tag);
                // veid and type are checked only for the nodes reached directly or over ssh.
                if (c.node.kind != 2) {
                    EXPECT_EQ(backup.veid, 101);
                    EXPECT_EQ(backup.type, c.type);
                }
                EXPECT_STREQ(getErrorMessage(), c.error);
            }

            // In the background: started in its own session, not waited for.
            node.tools.starts.clear();
            node.tools.script(answer(""));
            Backup untouched;
            // A background start runs in its own session and returns 0 without waiting. The Backup
            // keeps its default veid of -1.
            EXPECT_EQ(BackM::backup(101, 1, nodeOf(2, "bn"), BackM::kBackground, untouched), 0);
            ASSERT_EQ(node.tools.starts.size(), 1u);
            EXPECT_TRUE(node.tools.starts[0].newSession);
            EXPECT_EQ(untouched.veid, -1);

            // No type: nothing runs.
            node.tools.starts.clear();
            // Type 0 is refused with -1 before any start.
            EXPECT_EQ(BackM::backup(101, 0, nodeOf(0, "bn"), 0, untouched), -1);
            EXPECT_TRUE(node.tools.starts.empty());

            // Without the Service VE's root.
            node.access.ves.erase(1);
            EXPECT_EQ(BackM::backup(101, 1, nodeOf(2, "bn"), 0, untouched), -3);
            EXPECT_STREQ(getErrorMessage(), "Cant get ServiceVE root");
            EXPECT_TRUE(node.tools.starts.empty());
        }),
        0);
}

TEST(BackM, ListLinesTagsAndExitCodes)
{
    // Two tags mean two runs of krrestore -l, one per tag, each with node id and veid. Lines with
    // an unknown type (X) or without a time (tg3) are dropped. tg4 is kept although its veid is
    // 102, and the second run's exit code 2 still counts as success.
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  std::vector<Backup> out;
                  node.tools.script(answer("tg1 node bn veid 101 type I size 512 time 900\n"
                                           "tg2 node bn veid 101 type X size 1 time 2\n"
                                           "tg3 node bn veid 101 type F size 1\n"
                                           "tg4 node bn veid 102 type i size 3 time -4\n"));
                  node.tools.script(answer("tg5 node bn veid 102 type F size 9 time 9\n", kExit2));
                  EXPECT_EQ(BackM::list(101, nodeOf(0, "bn"), 0, out, {"tg1", "tg5"}), 0);
                  EXPECT_EQ(vectors(node), (Words{"krrestore -l -f bn -e 101 -t tg1",
                                                  "krrestore -l -f bn -e 101 -t tg5"}));
                  EXPECT_EQ(shown(out), "tg1 bn 101 2 512 900 x0\n"
                                        "tg4 bn 102 4 3 -4 x0\n"
                                        "tg5 bn 102 1 9 9 x0\n");

                  // A failing run ends the listing; what it read stays.
                  node.tools.starts.clear();
                  out.clear();
                  node.tools.script(
                      answer("tg1 node bn veid 1 type F size 1 time 1\nbroken\n", kExit1));
                  // A default node and veid 0 leave the node id and -e out of the vector.
                  EXPECT_EQ(BackM::list(0, BNode(), 0, out, {"tg1", "tg2"}), -4);
                  EXPECT_STREQ(getErrorMessage(),
                               "Can't list: tg1 node bn veid 1 type F size 1 time 1broken");
                  EXPECT_EQ(vectors(node), Words{"krrestore -l -f -t tg1"});
                  EXPECT_EQ(out.size(), 1u);

                  // A start the runner answers as cannotStart also fails with -4, and its message
                  // keeps the "Can't list: " prefix.
                  node.tools.starts.clear();
                  auto cannotStart = answer("", 0, 2);
                  node.tools.script(cannotStart);
                  EXPECT_EQ(BackM::list(0, BNode(), 0, out, {}), -4);
                  EXPECT_EQ(std::string(getErrorMessage()).find("Can't list: "), 0u);
              }),
              0);
}

TEST(BackM, LatestOnlyFoldsConsecutiveLinesOfOneVEAndNode)
{
    // Latest-only folds a run of consecutive lines with the same veid and node into one entry
    // whose count is the run's length. a, b and c fold into b: time 30 is the highest, and on a
    // tie with c the earlier line is kept. e is veid 101 again but is not adjacent, so it starts a
    // new group. f differs only in node, so it stays apart.
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.tools.script(answer("a node bn veid 101 type F size 1 time 10\n"
                                           "b node bn veid 101 type I size 1 time 30\n"
                                           "c node bn veid 101 type i size 1 time 30\n"
                                           "d node bn veid 102 type F size 1 time 5\n"
                                           "e node bn veid 101 type F size 1 time 40\n"
                                           "f node bo veid 101 type F size 1 time 1\n"));
                  std::vector<Backup> out;
                  EXPECT_EQ(BackM::list(0, BNode(), BackM::kLatestOnly, out, {}), 0);
                  EXPECT_EQ(shown(out), "b bn 101 2 1 30 x3\n"
                                        "d bn 102 1 1 5 x1\n"
                                        "e bn 101 1 1 40 x1\n"
                                        "f bo 101 1 1 1 x1\n");
              }),
              0);
}

namespace {

// Collects each progress line search reports, in order, and returns 0 after each.
class Reports : public CallBack {
public:
    int callback(const char* line) override
    {
        texts.push_back(line);
        return 0;
    }
    Words texts;
};

// Five backups. With veids 101 and 102 and times 100 to 300, only tg1, tg2 and tg5 pass: tg3 is
// veid 103 and tg4 is at 400. The progress counts still run over all five lines.
const char kListing[] = "tg1 node bn veid 101 type F size 1 time 100\n"
                        "tg2 node bn veid 102 type F size 1 time 200\n"
                        "tg3 node bn veid 103 type F size 1 time 300\n"
                        "tg4 node bn veid 101 type F size 1 time 400\n"
                        "tg5 node bn veid 102 type F size 1 time 250\n";

} // namespace

TEST(BackM, SearchThroughTheStoredConfigurations)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  // search and getVEInfo work below the node's tmp folder. Each test checks
                  // afterwards that nothing is left there.
                  ASSERT_EQ(mkdir((node.path() + "/tmp").c_str(), 0755), 0);
                  SearchOptions options;
                  options.veids.insert(101, 102);
                  options.timeFrom = 100;
                  options.timeTo = 300;

                  // Empty patterns: no configuration is read.
                  node.tools.script(answer(kListing));
                  std::vector<Backup> out;
                  Reports reports;
                  // With no hostname or ip pattern, only the listing runs and each kept backup is
                  // reported. No configuration is fetched.
                  EXPECT_EQ(BackM::search(nodeOf(0, "bn"), options, out, &reports), 0);
                  EXPECT_EQ(vectors(node), Words{"krrestore -l -f bn"});
                  EXPECT_EQ(reports.texts, (Words{"Process tg1 (1 of 5)", "Process tg2 (2 of 5)",
                                                  "Process tg5 (5 of 5)"}));
                  EXPECT_EQ(out.size(), 3u);

                  // Patterns: each kept backup's configuration, the second
                  // address matching; one configuration that does not read.
                  node.tools.starts.clear();
                  node.tools.script(answer(kListing));
                  node.tools.script(
                      answer("HOSTNAME=\"web1\"\nIP_ADDRESS=\"10.1.0.1 10.0.0.5\"\n"));
                  node.tools.script(answer("HOSTNAME=\"web2\"\nIP_ADDRESS=\"10.1.0.2\"\n"));
                  node.tools.script(answer("", kExit1));
                  options.hostname = "web*";
                  options.ip = "10.0.*";
                  out.clear();
                  EXPECT_EQ(BackM::search(nodeOf(0, "bn"), options, out, nullptr), 0);
                  EXPECT_EQ(vectors(node),
                            (Words{"krrestore -l -f bn", "krrestore -l --desc config -t tg1 -e 101",
                                   "krrestore -l --desc config -t tg2 -e 102",
                                   "krrestore -l --desc config -t tg5 -e 102"}));
                  EXPECT_EQ(shown(out), "tg1 bn 101 1 1 100 x0\n");
                  EXPECT_TRUE(krasystest::entries(node.path() + "/tmp").empty());
              }),
              0);
}

TEST(BackM, VEInfoOfABackup)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  ASSERT_EQ(mkdir((node.path() + "/tmp").c_str(), 0755), 0);
                  Backup backup;
                  backup.id = "tg1";
                  backup.veid = 101;
                  std::unique_ptr<KRAVEConfig> config;
                  node.tools.script(answer("HOSTNAME=\"web1\"\n"));
                  // The configuration comes from the tool's output. Here only HOSTNAME is set, and
                  // it reads back as web1.
                  EXPECT_EQ(BackM::getVEInfo(backup, config), 0);
                  ASSERT_NE(config, nullptr);
                  EXPECT_STREQ(config->getHostname(), "web1");

                  // Empty output gives -4 with "There is no VE config in backup".
                  node.tools.script(answer(""));
                  EXPECT_EQ(BackM::getVEInfo(backup, config), -4);
                  EXPECT_STREQ(getErrorMessage(), "There is no VE config in backup");
                  // On a failed run the message ends with the tool's standard error, kept with its
                  // line end, even when standard output held a configuration.
                  kratest::ScriptedChildRunner::Answer failing = answer("HOSTNAME=\"x\"\n", kExit1);
                  failing.err = "no such backup\n";
                  node.tools.script(failing);
                  EXPECT_EQ(BackM::getVEInfo(backup, config), -4);
                  EXPECT_EQ(std::string(getErrorMessage()),
                            "Can't get veinfo from backup : no such backup\n");
                  EXPECT_TRUE(krasystest::entries(node.path() + "/tmp").empty());
              }),
              0);
}

TEST(BackM, RestoreAndRemoveVectors)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            // A Backup with tag tg1 on the given node; the other fields keep their defaults.
            auto backupOn = [](const BNode& where) {
                Backup backup;
                backup.id = "tg1";
                backup.node = where;
                return backup;
            };
            // Each row runs one operation against a scripted exit status. "gone\n" is output only
            // for a failing status, and it appears in the message with its line end.
            const struct {
                const char* name;
                std::function<int()> operation;
                int status;
                int result;
                std::string vector;
                const char* error;
            } cases[] = {
                {"restore, local node without id",
                 [&] { return BackM::restore(101, backupOn(nodeOf(0, "")), 0); }, 0, 0,
                 "krrestore -t tg1 -d " + localID() + " -e 101", ""},
                {"restore, node id",
                 [&] { return BackM::restore(101, backupOn(nodeOf(0, "bn")), 0); }, 0, 0,
                 "krrestore -t tg1 bn -e 101", ""},
                {"restore over ssh without id",
                 [&] { return BackM::restore(101, backupOn(nodeOf(1, "", "bk")), 0); }, 0, 0,
                 sshHead("krrestore") + " -t tg1 -d bk -e 101", ""},
                {"restore fails", [&] { return BackM::restore(101, backupOn(nodeOf(0, "bn")), 0); },
                 kExit1, -4, "krrestore -t tg1 bn -e 101", "Can't restore: gone\n"},
                {"remove", [&] { return BackM::remove(101, backupOn(nodeOf(0, "bn")), 0); }, 0, 0,
                 "krrestore -r tg1 bn -e 101", ""},
                {"remove the ones before", [&] { return BackM::remove(101, backupOn(BNode()), 1); },
                 0, 0, "krrestore --rm-prev tg1 -e 101", ""},
                {"remove fails", [&] { return BackM::remove(101, backupOn(nodeOf(0, "bn")), 0); },
                 kExit1, -2, "krrestore -r tg1 bn -e 101", "Can't remove: gone\n"},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                node.tools.starts.clear();
                node.tools.script(answer(c.status ? "gone\n" : "", c.status));
                setErrorMessage("%s", "");
                EXPECT_EQ(c.operation(), c.result);
                EXPECT_EQ(vectors(node), Words{c.vector});
                EXPECT_STREQ(getErrorMessage(), c.error);
            }
            node.tools.starts.clear();
            node.tools.script(answer(""));
            // A background restore also starts in its own session.
            EXPECT_EQ(BackM::restore(101, backupOn(nodeOf(0, "bn")), BackM::kBackground), 0);
            ASSERT_EQ(node.tools.starts.size(), 1u);
            EXPECT_TRUE(node.tools.starts[0].newSession);
        }),
        0);
}

// Tags, node ids and hosts a tool would read as options or split, and node
// ids the Service VE's console would split, are refused before any run.
TEST(BackM, UnsafeWordsNeverReachATool)
{
    // Each refusal happens before any start, and the check at the end requires that no start
    // happened at all. Tags, node ids and hosts use the message "invalid backup tag '<word>'".
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(1);
                  for (const char* bad : {"-x", "a b", "a\nb"}) {
                      SCOPED_TRACE(bad);
                      const std::string error = std::string("invalid backup tag '") + bad + "'";
                      Backup backup;
                      EXPECT_EQ(BackM::backup(101, 1, nodeOf(0, bad), 0, backup), -3);
                      EXPECT_EQ(getErrorMessage(), error);
                      backup.id = bad;
                      EXPECT_EQ(BackM::backup(101, 1, nodeOf(0, "bn"), BackM::kRemoveOld, backup),
                                -3);
                      std::vector<Backup> out;
                      EXPECT_EQ(BackM::list(0, BNode(), 0, out, {"tg1", bad}), -4);
                      EXPECT_EQ(getErrorMessage(), error);
                      EXPECT_EQ(BackM::list(0, nodeOf(0, bad), 0, out, {}), -4);
                      SearchOptions everything;
                      EXPECT_EQ(BackM::search(nodeOf(0, bad), everything, out, nullptr), -4);
                      std::unique_ptr<KRAVEConfig> config;
                      EXPECT_EQ(BackM::getVEInfo(backup, config), -4);
                      EXPECT_EQ(BackM::restore(101, backup, 0), -4);
                      EXPECT_EQ(BackM::remove(101, backup, 0), -2);
                      backup.id = "tg1";
                      backup.node.id = bad;
                      EXPECT_EQ(BackM::restore(101, backup, 0), -4);
                      EXPECT_EQ(BackM::remove(101, backup, 0), -2);
                      EXPECT_EQ(getErrorMessage(), error);
                      EXPECT_EQ(BackM::backup(101, 1, nodeOf(1, "bn", bad), 0, backup), -3);
                  }
                  // Service VE node ids are held to a stricter rule: an empty id, ";" and "$(...)"
                  // are refused too. backup gives -3 and restore gives -3.
                  for (const char* bad : {"a;b", "", "a$(x)", "a b"}) {
                      SCOPED_TRACE(bad);
                      Backup backup;
                      EXPECT_EQ(BackM::backup(101, 1, nodeOf(2, bad), 0, backup), -3);
                      backup.node = nodeOf(2, bad);
                      EXPECT_EQ(BackM::restore(101, backup, 0), -3);
                  }
                  EXPECT_TRUE(node.tools.starts.empty());
              }),
              0);
}

// The agent's known-hosts file below a folder whose name holds two blanks
// and a "%": the real ssh, given the options as krbackup splits them at
// commas, reads one file, the agent's own. A comma cannot go into that
// list: refused with the path, nothing run.
TEST(BackM, KnownHostsFileReachesSshWhole)
{
    // Runs the real ssh only to read back its resolved configuration, so the test is skipped where
    // ssh is absent.
    if (!krasystest::haveTool("ssh"))
        GTEST_SKIP() << "ssh is not installed";
    EXPECT_EQ(
        runInSysRoot(
            [](SysRoot& node) {
                node.tools.script(answer("archived VEs: 1(tg1)\n"));
                Backup backup;
                ASSERT_EQ(BackM::backup(101, 1, nodeOf(1, "bn", "bk"), 0, backup), 0);
                ASSERT_EQ(node.tools.starts.size(), 1u);
                // argv[2] is the comma-separated ssh option word. It is split below at each comma,
                // the way krbackup would split it.
                const std::string options = node.tools.starts[0].argv.at(2);
                std::vector<std::string> words = {"ssh", "-G", "-F", "/dev/null"};
                for (size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
                    comma = options.find(',', start);
                    words.push_back(options.substr(start, comma - start));
                }
                words.push_back("krbackup@bk");
                // Hands this start over to the replaced runner, so toolOutput reaches the real
                // ssh.
                node.tools.script(krasystest::realTool());
                // ssh -G prints the configuration it would use, and -F /dev/null keeps any user
                // configuration out. The known-hosts path, below a root with two blanks and "%",
                // must appear whole on one userknownhostsfile line.
                const std::string config = kratest::toolOutput(words);
                EXPECT_NE(config.find("\nuserknownhostsfile " +
                                      std::string(getAgentEtcPath("backup_known_hosts")) + "\n"),
                          std::string::npos)
                    << config;
            },
            kratest::TempDir::kInTmpDir, "my  100%"),
        0);
    // With a comma in the root's name, the known-hosts path cannot go into the comma list. The
    // backup is refused with -3, the path appears quoted in the message, and nothing starts.
    EXPECT_EQ(runInSysRoot(
                  [](SysRoot& node) {
                      Backup backup;
                      EXPECT_EQ(BackM::backup(101, 1, nodeOf(1, "bn", "bk"), 0, backup), -3);
                      EXPECT_NE(
                          std::string(getErrorMessage())
                              .find("'" + std::string(getAgentEtcPath("backup_known_hosts")) + "'"),
                          std::string::npos)
                          << getErrorMessage();
                      EXPECT_TRUE(node.tools.starts.empty());
                  },
                  kratest::TempDir::kInTmpDir, "a,b"),
              0);
}

namespace {

// Starts an agent folder at the node's root and saves a vocabulary there. The vocabulary holds the
// kr_backup category plus the given parameters, and setconf checks keys and values against it.
void writeVocabulary(SysRoot& node, const std::string& parameters)
{
    const std::string dir = voctest::startAgentAt(node.path());
    const std::string text = voctest::vocabularyText(voctest::category("kr_backup") + parameters);
    ASSERT_EQ(voctest::vocabularyOf(text)->saveToFile(dir + "/kragent.voc.linux"), 0);
}

// A raw configuration holding the given key and value pairs, in order.
std::unique_ptr<KRARawConfig> configOf(const std::vector<std::pair<const char*, const char*>>& keys)
{
    std::unique_ptr<KRARawConfig> config(KRAVEAccess::newKRARawConfig());
    for (const auto& key : keys)
        config->rawKeys.push_back(KRARawValue(key.first, key.second));
    return config;
}

// Where the krbackup configuration lives below the node's root.
std::string confFile(SysRoot& node)
{
    return node.path() + krasys_paths::kKrbackupConf;
}

} // namespace

TEST(BackM, ConfigurationCheckedAndWrittenInert)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            writeVocabulary(node, voctest::parameter("limit", "<category>kr_backup</category>") +
                                      voctest::parameter("other"));
            std::unique_ptr<KRARawConfig> read;
            // Before any setconf there is no file, and getconf returns -1.
            EXPECT_EQ(BackM::getconf(BNode(), read), -1);

            // Only "limit" carries the kr_backup category, so "Other" is refused. The key is
            // matched without case and named in lower case. Values with a newline or a carriage
            // return are refused too, and every refused call returns -5 without writing the file.
            EXPECT_EQ(BackM::setconf(BNode(), *configOf({{"LIMIT", "5"}, {"Other", "1"}})), -5);
            EXPECT_STREQ(getErrorMessage(), "unknown parameter 'other'");
            EXPECT_EQ(BackM::setconf(BNode(), *configOf({{"LIMIT", "5\nrm -rf x"}})), -5);
            EXPECT_STREQ(getErrorMessage(), "invalid value for 'limit'");
            EXPECT_EQ(BackM::setconf(BNode(), *configOf({{"LIMIT", "a\rb"}})), -5);
            EXPECT_EQ(access(confFile(node).c_str(), F_OK), -1);

            // Command substitution, backticks, a double quote and a backslash are all accepted.
            // getconf reads the value back unchanged.
            const char value[] = "$(touch made) `touch made` \"\\";
            EXPECT_EQ(BackM::setconf(BNode(), *configOf({{"LIMIT", value}})), 0);
            ASSERT_EQ(BackM::getconf(BNode(), read), 0);
            auto found = read->rawKeys.find("LIMIT");
            ASSERT_NE(found, read->rawKeys.end());
            EXPECT_STREQ(found->value, value);

            // The tools source the file: the value reads back literally.
            ASSERT_EQ(chdir(node.path().c_str()), 0);
            node.tools.script(krasystest::realTool());
            kratest::SystemPath path;
            EXPECT_EQ(kratest::toolOutput({"bash", "-c", ". \"$0\"; printf '%s\\n' \"$LIMIT\"",
                                           confFile(node).c_str()}),
                      std::string(value) + "\n");
            EXPECT_EQ(access("made", F_OK), -1);
        }),
        0);
}

TEST(BackM, ConfigurationWithoutTheCategory)
{
    // A vocabulary without the kr_backup category makes setconf fail with -5 and name the
    // category.
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  const std::string dir = voctest::startAgentAt(node.path());
                  ASSERT_EQ(voctest::vocabularyOf(voctest::vocabularyText(voctest::parameter("a")))
                                ->saveToFile(dir + "/kragent.voc.linux"),
                            0);
                  EXPECT_EQ(BackM::setconf(BNode(), *configOf({{"LIMIT", "5"}})), -5);
                  EXPECT_STREQ(getErrorMessage(), "can't read category 'kr_backup'");
              }),
              0);
}

TEST(BackM, RecordsAndReports)
{
    // A default Backup is empty and has veid -1; clear() makes a filled one empty again.
    Backup one;
    EXPECT_TRUE(one.isempty());
    EXPECT_EQ(one.veid, -1);
    one.id = "tg1";
    one.time = LONG_MIN;
    Backup other;
    other.time = 5;
    // LONG_MIN - 5 does not fit a long. The result is held at LONG_MIN, and taken the other way at
    // LONG_MAX.
    EXPECT_EQ(one.compareTime(other), LONG_MIN);
    EXPECT_EQ(other.compareTime(one), LONG_MAX);
    // Backups with different node kinds and hosts still compare equal while their node ids and
    // veids match. Once the ids differ, they do not.
    other.node = nodeOf(1, "", "elsewhere");
    other.veid = -1;
    EXPECT_TRUE(one.equalNodeVE(other));
    other.node.id = "bn";
    EXPECT_FALSE(one.equalNodeVE(other));
    one.clear();
    EXPECT_TRUE(one.isempty());
    MetaInfo patterns;
    EXPECT_TRUE(patterns.isEmpty());
    patterns.ip = "10.*";
    EXPECT_FALSE(patterns.isEmpty());
    // The progress line format that search passes to its callback.
    EXPECT_EQ(BackM::searchReport("tg1", 3, 10), "Process tg1 (3 of 10)");
}
