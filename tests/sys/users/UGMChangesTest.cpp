// Account changes as the argument vectors of the VE's tools that they run
// (scripted, read back from the in-VE tool's vector): option order, the
// Service VE's rules, password hand-over on chpasswd's input, the exit
// status mapping, and the names refused before anything runs.
#include "sys/support/AccountVE.h"
#include "sys/support/VEExecWords.h"

#include "common/ErrorMessage.h"
#include "sys/users/UGM.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using krasystest::addAccountVE;
using krasystest::readVEFile;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::veexecWords;
using krasystest::writeVEFile;
using Words = std::vector<std::string>;
using Answer = kratest::ScriptedChildRunner::Answer;

namespace {

// All bits set; passed as both bounds, it means no uid or gid range, as the "no bounds" cases
// show.
const unsigned kNone = static_cast<unsigned>(-1);

KRAUser userNamed(const std::string& name, const std::string& shell = "")
{
    KRAUser user;
    user.name = name;
    user.shell = shell;
    return user;
}

// The exit code sits in the high byte of the wait status, so exit 9 becomes status 0x900.
Answer exits(int code)
{
    Answer answer;
    answer.status = code << 8;
    return answer;
}

// answers are queued before the call, one per tool start. commands holds the words run inside the
// VE, read back from each recorded veexec vector.
struct ChangeCase {
    const char* what;
    int veid;
    std::vector<Answer> answers; // one per start
    std::function<int(UGM&)> change;
    int expected;
    std::vector<Words> commands; // the words run inside the VE, in order
};

// Each case starts from an empty record and a fresh UGM, so no state carries over from one case to
// the next.
void runCase(SysRoot& node, const ChangeCase& c)
{
    node.tools.starts.clear();
    for (const Answer& answer : c.answers)
        node.tools.script(answer);
    UGM ugm;
    EXPECT_EQ(c.change(ugm), c.expected) << c.what;
    std::vector<Words> commands;
    for (const auto& start : node.tools.starts)
        commands.push_back(veexecWords(start.argv).command);
    EXPECT_EQ(commands, c.commands) << c.what;
}

TEST(UGMChanges, ToolVectorsAndResults)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            // VE 101 is the ordinary account VE, and VE 1 is the Service VE, which follows the
            // rules the cases prove.
            addAccountVE(node, 101);
            addAccountVE(node, 1);
            // Every user field is set, so "add, every option" pins useradd's order: -g, -u, -s,
            // -c, -G, -d and -M, then the name.
            KRAUser full = userNamed("carl", "/bin/zsh");
            full.initialGroup.name = "staff";
            full.uid = 900;
            full.comment = "Carl C";
            full.homeDir = "/srv/carl";
            full.groups.resize(2);
            full.groups[0].name = "users";
            full.groups[1].name = "bob";
            KRAUser byGid = userNamed("dan");
            // An initial group given only by gid is passed as "-g 600", with no groupadd even when
            // the fifth argument is 1.
            byGid.initialGroup.gid = 600;
            KRAUser rob = userNamed("rob", "/bin/sh");
            KRAUser alice = userNamed("alice");
            KRAGroup renamed;
            renamed.name = "team";
            KRAGroup withGid;
            // 134217728 is 2^27. Without bounds it is refused with 551 and nothing runs.
            withGid.gid = 134217728;
            const ChangeCase cases[] = {
                {"add, no bounds",
                 101,
                 {{}},
                 [](UGM& u) {
                     // In the cases, a fourth argument of 1 adds -m, 0 adds -M, and -1 adds
                     // neither. A fifth argument of 1 with a named initial group first runs
                     // groupadd for that group.
                     return u.addUser(101, nullptr, userNamed("bob2", "/bin/sh"), 1, 0, kNone,
                                      kNone, 0);
                 },
                 0,
                 {{"/usr/sbin/useradd", "-s", "/bin/sh", "-m", "bob2"}}},
                {"add, every option",
                 101,
                 {{}, {}},
                 [&](UGM& u) { return u.addUser(101, nullptr, full, 0, 1, kNone, kNone, 0); },
                 0,
                 {{"groupadd", "staff"},
                  {"/usr/sbin/useradd", "-g", "staff", "-u", "900", "-s", "/bin/zsh", "-c",
                   "Carl C", "-G", "users,bob", "-d", "/srv/carl", "-M", "carl"}}},
                {"initial group by gid",
                 101,
                 {{}},
                 [&](UGM& u) { return u.addUser(101, nullptr, byGid, -1, 1, kNone, kNone, 0); },
                 0,
                 {{"/usr/sbin/useradd", "-g", "600", "dan"}}},
                {"bounds pick the free uid",
                 101,
                 {{}},
                 [](UGM& u) {
                     // The range 500–502 has no free uid, so with the range 500–510 the first free
                     // uid is 503.
                     return u.addUser(101, nullptr, userNamed("eve"), -1, 0, 500, 510, 0);
                 },
                 0,
                 {{"/usr/sbin/useradd", "-u", "503", "eve"}}},
                {"no free uid",
                 101,
                 {},
                 [](UGM& u) {
                     // Refused with 551 before any tool starts.
                     return u.addUser(101, nullptr, userNamed("eve"), -1, 0, 500, 502, 0);
                 },
                 551,
                 {}},
                {"service VE: its shell, no home",
                 1,
                 {{}},
                 [&](UGM& u) { return u.addUser(1, nullptr, full, -1, 0, kNone, kNone, 0); },
                 0,
                 {{"/usr/sbin/useradd", "-g", "staff", "-u", "900", "-s", "/usr/sbin/kracon", "-c",
                   "Carl C", "-G", "users,bob", "carl"}}},
                {"rename onto a taken name",
                 101,
                 {},
                 [&](UGM& u) { return u.editUser(101, "bob", alice, kNone, kNone, 0); },
                 505,
                 {}},
                {"service VE rename",
                 1,
                 {{}, {}},
                 [&](UGM& u) { return u.editUser(1, "bob", rob, kNone, kNone, 0); },
                 0,
                 {{"/usr/sbin/groupmod", "-n", "rob", "bob"},
                  {"/usr/sbin/usermod", "-s", "/usr/sbin/kracon", "-l", "rob", "-d", "/home/rob",
                   "bob"}}},
                {"useradd exits 9",
                 101,
                 {exits(9)},
                 [](UGM& u) {
                     // useradd's exit code 9 comes back as 0x2009. groupdel and gpasswd failures
                     // are combined with 0x1000 instead, as the cases below show.
                     return u.addUser(101, nullptr, userNamed("fay"), -1, 0, kNone, kNone, 0);
                 },
                 0x2009,
                 {{"/usr/sbin/useradd", "fay"}}},
                {"a signal gives the whole status",
                 101,
                 {[] {
                     // A raw status of 9 is a signal, not an exit, so the result carries the whole
                     // status: 0x1009.
                     Answer a;
                     a.status = 9;
                     return a;
                 }()},
                 [](UGM& u) { return u.delGroup(101, "staff"); },
                 0x1009,
                 {{"/usr/sbin/groupdel", "staff"}}},
                {"groupdel exits 6",
                 101,
                 {exits(6)},
                 [](UGM& u) { return u.delGroup(101, "staff"); },
                 0x1006,
                 {{"/usr/sbin/groupdel", "staff"}}},
                {"delUser with its group, groupdel failing",
                 101,
                 {{}, exits(8)},
                 [](UGM& u) { return u.delUser(101, "bob", true, true); },
                 0,
                 {{"/usr/sbin/userdel", "bob", "-r"}, {"groupdel", "bob"}}},
                {"delUser of an unknown user with its group",
                 101,
                 {},
                 [](UGM& u) { return u.delUser(101, "nobody", false, true); },
                 1536,
                 {}},
                {"delUser failing keeps the group",
                 101,
                 {exits(1)},
                 [](UGM& u) { return u.delUser(101, "bob", false, true); },
                 0x2001,
                 {{"/usr/sbin/userdel", "bob"}}},
                {"addGroup without bounds",
                 101,
                 {{}},
                 [](UGM& u) { return u.addGroup(101, nullptr, "team", kNone, kNone); },
                 0,
                 {{"/usr/sbin/groupadd", "team"}}},
                {"addGroup with bounds",
                 101,
                 {{}},
                 [](UGM& u) { return u.addGroup(101, nullptr, "team", 500, 510); },
                 0,
                 {{"/usr/sbin/groupadd", "team", "-g", "501"}}},
                {"addGroup, bounds all taken",
                 101,
                 {},
                 [](UGM& u) { return u.addGroup(101, nullptr, "team", 500, 500); },
                 551,
                 {}},
                {"editGroup renames",
                 101,
                 {{}},
                 [&](UGM& u) { return u.editGroup(101, "staff", renamed, kNone, kNone); },
                 0,
                 {{"/usr/sbin/groupmod", "staff", "-n", "team"}}},
                {"gid above the tools' limit without bounds",
                 101,
                 {},
                 [&](UGM& u) { return u.editGroup(101, "staff", withGid, kNone, kNone); },
                 551,
                 {}},
                {"membership",
                 101,
                 {{}, {}},
                 [](UGM& u) {
                     // Both memberships must succeed for the sum to be 0. gpasswd takes -a or -d
                     // with the user first, then the group.
                     return u.groupAddUser(101, "staff", "eve", true) +
                            u.groupDelUser(101, "staff", "bob", false);
                 },
                 0,
                 {{"/usr/bin/gpasswd", "-a", "eve", "staff"},
                  {"/usr/bin/gpasswd", "-d", "bob", "staff"}}},
                {"set members: removals in file order, then additions sorted",
                 101,
                 {{}, {}, {}},
                 [](UGM& u) {
                     // The group's line is "ab:x:700:a,b" and the new set is {d, b, c}. So a is
                     // removed, b is kept without a call, and c then d are added.
                     return u.groupSetUsers(101, "ab", {"d", "b", "c"}, {});
                 },
                 0,
                 {{"/usr/bin/gpasswd", "-d", "a", "ab"},
                  {"/usr/bin/gpasswd", "-a", "c", "ab"},
                  {"/usr/bin/gpasswd", "-a", "d", "ab"}}},
                {"set members stops at a failure",
                 101,
                 {exits(3)},
                 [](UGM& u) {
                     // The removal of a exits 3, giving 0x1003, and no additions run after it.
                     return u.groupSetUsers(101, "ab", {"b", "c"}, {});
                 },
                 0x1003,
                 {{"/usr/bin/gpasswd", "-d", "a", "ab"}}},
                {"set members of no group",
                 101,
                 {},
                 [](UGM& u) { return u.groupSetUsers(101, "none", {"b"}, {}); },
                 503,
                 {}},
                {"no VE",
                 101,
                 {},
                 [](UGM& u) {
                     // VE 999 is not declared, so the call gives 512.
                     return u.addUser(999, nullptr, userNamed("x"), -1, 0, kNone, kNone, 0);
                 },
                 512,
                 {}},
                {"a VE without /etc/passwd",
                 102,
                 {},
                 [](UGM& u) {
                     // VE 102 is added with addVE only, so it has no account files and the call
                     // gives 602.
                     return u.addUser(102, nullptr, userNamed("x"), -1, 0, kNone, kNone, 0);
                 },
                 602,
                 {}},
            };
            // Added before the loop runs, which is when the cases first touch VE 102.
            node.addVE(102);
            // Gives group ab the members a and b, which the groupSetUsers cases depend on.
            writeVEFile(node, 101, "/etc/group",
                        std::string(krasystest::kGroup) + "ab:x:700:a,b\n");
            for (const ChangeCase& c : cases)
                runCase(node, c);
        }),
        0);
}

// Each line of the Service VE's /etc/kragent.passwd ties an agent user to a VE list. Renaming bob
// to rob with VEs 101–102 replaces the line "bob:9" with "rob:101-102". The two scripted answers
// are for groupmod and usermod.
TEST(UGMChanges, ServiceVERangesFollowTheChange)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 1);
                  writeVEFile(node, 1, "/etc/kragent.passwd", "amy:7\nbob:9\n");
                  UGM ugm;
                  KRAUser rob = userNamed("rob");
                  rob.veList.insert(101, 102);
                  node.tools.script({});
                  node.tools.script({});
                  EXPECT_EQ(ugm.editUser(1, "bob", rob, kNone, kNone, 0), 0);
                  EXPECT_EQ(readVEFile(node, 1, "/etc/kragent.passwd"), "amy:7\nrob:101-102\n");
                  // A failed change puts the previous file back.
                  node.tools.script(exits(4));
                  KRAUser eve = userNamed("eve");
                  eve.veList.insert(5);
                  EXPECT_EQ(ugm.addUser(1, nullptr, eve, -1, 0, kNone, kNone, 0), 0x2004);
                  EXPECT_EQ(readVEFile(node, 1, "/etc/kragent.passwd"), "amy:7\nrob:101-102\n");
                  // A bounds failure, 551, happens before any start and leaves the file as it was.
                  EXPECT_EQ(ugm.addUser(1, nullptr, eve, -1, 0, 500, 502, 0), 551);
                  EXPECT_EQ(readVEFile(node, 1, "/etc/kragent.passwd"), "amy:7\nrob:101-102\n");
                  node.tools.script({});
                  // Deleting amy also removes amy's line from the file.
                  EXPECT_EQ(ugm.delUser(1, "amy", false, false), 0);
                  EXPECT_EQ(readVEFile(node, 1, "/etc/kragent.passwd"), "rob:101-102\n");
              }),
              0);
}

// Two answers are scripted, one for useradd and one for chpasswd.
TEST(UGMChanges, PasswordsOnlyReachChpasswdsInput)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            addAccountVE(node, 101);
            UGM ugm;
            KRAUser bob = userNamed("bob2");
            bob.password = "s3cret pass";
            node.tools.script({});
            node.tools.script({});
            EXPECT_EQ(ugm.addUser(101, nullptr, bob, -1, 0, kNone, kNone, 0), 0);
            ASSERT_EQ(node.tools.starts.size(), 2u);
            for (const auto& start : node.tools.starts)
                for (const std::string& word : start.argv) {
                    // No argument word may hold the password, a "-p" option or a "$1$" hash.
                    EXPECT_EQ(word.find("s3cret"), std::string::npos);
                    EXPECT_NE(word, "-p");
                    EXPECT_EQ(word.find("$1$"), std::string::npos);
                }
            EXPECT_EQ(veexecWords(node.tools.starts[1].argv).command, (Words{"chpasswd", "-e"}));
            const std::string& in = node.tools.starts[1].in;
            // The input is "bob2:" (5) + "$1$" (3) + an 8-character salt + "$" (1) + a
            // 22-character digest + "\n" (1), which is 40 bytes.
            ASSERT_EQ(in.size(), 5u + 3 + 8 + 1 + 22 + 1) << in;
            EXPECT_EQ(in.substr(0, 8), "bob2:$1$");
            // Index 16 is the '$' right after the eight-character salt that follows "bob2:$1$".
            EXPECT_EQ(in[16], '$');
            EXPECT_EQ(in.back(), '\n');
            // Drops the "bob2:" prefix and the final newline, leaving the hash that crypt_r must
            // reproduce from the plain password.
            std::string hash = in.substr(5, in.size() - 6);
            crypt_data data{};
            EXPECT_EQ(std::string(crypt_r("s3cret pass", hash.c_str(), &data)), hash);

            // A given hash goes on unchanged; chpasswd's failure is the result.
            node.tools.starts.clear();
            bob.password = "$1$abcdefgh$0123456789012345678901";
            node.tools.script({});
            node.tools.script(exits(1));
            // With last argument 1, the given "$1$" hash reaches chpasswd unchanged, and
            // chpasswd's exit code 1 becomes 0x2001.
            EXPECT_EQ(ugm.editUser(101, "bob2", bob, kNone, kNone, 1), 0x2001);
            ASSERT_EQ(node.tools.starts.size(), 2u);
            EXPECT_EQ(node.tools.starts[1].in, "bob2:" + bob.password + "\n");
            // No password: no chpasswd.
            node.tools.starts.clear();
            node.tools.script({});
            // An empty user and no password give a single start and no chpasswd.
            EXPECT_EQ(ugm.editUser(101, "bob2", userNamed(""), kNone, kNone, 0), 0);
            EXPECT_EQ(node.tools.starts.size(), 1u);
        }),
        0);
}

TEST(UGMChanges, InvalidNamesRunNothing)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 101);
                  addAccountVE(node, 1);
                  writeVEFile(node, 1, "/etc/kragent.passwd", "amy:7\n");
                  UGM ugm;
                  // The invalid names are a leading '-', a colon, a space, "..", an empty name and
                  // 300 characters.
                  for (const std::string& name :
                       {std::string("-rf"), std::string("a:b"), std::string("a b"),
                        std::string(".."), std::string(""), std::string(300, 'n')}) {
                      // Cleared first, so the message check below sees only the message set by
                      // this call.
                      setErrorMessage("%s", "");
                      EXPECT_EQ(ugm.addUser(1, nullptr, userNamed(name), 1, 1, kNone, kNone, 0),
                                -6);
                      EXPECT_EQ(std::string(getErrorMessage()), "invalid name \"" + name + "\"");
                      EXPECT_EQ(ugm.editUser(101, name, userNamed("x"), kNone, kNone, 0), -6);
                      // An empty new name leaves the name unchanged, as the password test's
                      // editUser shows, so "-" keeps this case invalid.
                      EXPECT_EQ(ugm.editUser(101, "bob", userNamed(name == "" ? "-" : name), kNone,
                                             kNone, 0),
                                -6);
                      EXPECT_EQ(ugm.delUser(101, name, true, true), -6);
                      EXPECT_EQ(ugm.addGroup(101, nullptr, name, kNone, kNone), -6);
                      EXPECT_EQ(ugm.delGroup(101, name), -6);
                      EXPECT_EQ(ugm.groupAddUser(101, "staff", name, true), -6);
                      EXPECT_EQ(ugm.groupDelUser(101, name, "bob", true), -6);
                      EXPECT_EQ(ugm.groupSetUsers(101, "staff", {"bob", name}, {}), -6);
                  }
                  KRAUser bad = userNamed("bob3");
                  bad.password = "a:b";
                  // A password containing ':' or a newline is refused, since chpasswd reads one
                  // "name:password" line per user.
                  EXPECT_EQ(ugm.addUser(101, nullptr, bad, 1, 1, kNone, kNone, 1), -6);
                  bad.password = "line\nend";
                  EXPECT_EQ(ugm.addUser(101, nullptr, bad, 1, 1, kNone, kNone, 0), -6);
                  // No tool ran, and the Service VE's range file and VE 101's /etc/passwd are
                  // untouched.
                  EXPECT_TRUE(node.tools.starts.empty());
                  EXPECT_EQ(readVEFile(node, 1, "/etc/kragent.passwd"), "amy:7\n");
                  EXPECT_EQ(readVEFile(node, 101, "/etc/passwd"), krasystest::kPasswd);
              }),
              0);
}

TEST(UGMChanges, UpdateUserListWritesNothing)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 101);
                  auto ve = krasystest::fixtureVE(node, 101);
                  std::string out;
                  // UpdateUserList works out the member list in out without writing anything.
                  // Adding amy to staff gives "alic,amy,bob", removing bob gives "alic", and an
                  // unknown group gives -1.
                  EXPECT_EQ(UGM::UpdateUserList(out, *ve, "staff", "amy", true), 0);
                  EXPECT_EQ(out, "alic,amy,bob");
                  EXPECT_EQ(UGM::UpdateUserList(out, *ve, "staff", "bob", false), 0);
                  EXPECT_EQ(out, "alic");
                  EXPECT_EQ(UGM::UpdateUserList(out, *ve, "none", "bob", true), -1);
                  EXPECT_EQ(readVEFile(node, 101, "/etc/group"), krasystest::kGroup);
              }),
              0);
}

} // namespace
