// Reading the accounts of a VE from its own files: single lookups, the
// user and group lists with their groups and members, free identifiers and
// the limits of login.defs, over a VE tree of the fixture node.
#include "sys/support/AccountVE.h"

#include "common/ErrorMessage.h"
#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/request/KRANameID.h"
#include "sys/registration/KRASystemFactory.h"
#include "sys/users/UGM.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using krasystest::addAccountVE;
using krasystest::fixtureVE;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::writeVEFile;

namespace {

// Reducing a list to its names lets one EXPECT compare both the contents and the order.
std::vector<std::string> namesOf(const std::vector<KRAGroup>& groups)
{
    std::vector<std::string> names;
    for (const KRAGroup& group : groups)
        names.push_back(group.name);
    return names;
}

std::vector<std::string> namesOf(const std::vector<KRAUser>& users)
{
    std::vector<std::string> names;
    for (const KRAUser& user : users)
        names.push_back(user.name);
    return names;
}

TEST(UGMRead, SingleLookupsByKeyUidGidAndName)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            addAccountVE(node, 101);
            auto ve = fixtureVE(node, 101);
            KRAUser user;
            // The line named "500" comes before alice's uid 500.
            EXPECT_EQ(UGM::getUser(500, *ve, user), 0);
            // Key 500 is matched against the line whose name field is "500", whose uid is 700. The
            // earlier line wins over alice's numeric uid 500.
            EXPECT_EQ(user.name, "500");
            EXPECT_EQ(user.uid, 700);
            // Resetting stops fields left by the previous lookup from satisfying the checks that
            // follow.
            user = KRAUser();
            EXPECT_EQ(UGM::getUser(std::string("alice"), *ve, user), 0);
            EXPECT_EQ(user.uid, 500);
            EXPECT_EQ(user.initialGroup.gid, 500);
            EXPECT_EQ(user.comment, "Alice");
            EXPECT_EQ(user.homeDir, "/home/alice");
            EXPECT_EQ(user.shell, "/bin/sh");
            EXPECT_TRUE(user.veList.empty()); // not the Service VE
            // Six fields and comments are no accounts.
            EXPECT_EQ(UGM::getUser(std::string("six"), *ve, user), 1536);
            EXPECT_EQ(UGM::getUser(std::string("# the accounts of the fixture"), *ve, user), 1536);
            // Uid 9 sits on the six-field line, so the lookup skips it, while the free-uid search
            // below still counts it as taken.
            EXPECT_EQ(UGM::getUser(9, *ve, user), 1536);
            KRAGroup group;
            EXPECT_EQ(UGM::getGroup(600, *ve, group), 0);
            EXPECT_EQ(group.name, "staff");
            // The members come from staff's member field, with the repeated alic kept once.
            EXPECT_EQ(group.users, (std::set<std::string>{"alic", "bob"}));
            EXPECT_EQ(UGM::getGroup(std::string("nogroup"), *ve, group), 1536);
            // A 20,000-character comment before the wanted user ends no lookup.
            writeVEFile(node, 101, "/etc/passwd",
                        "#" + std::string(20000, 'c') + "\nbob:x:502:502::/home/bob:/bin/sh\n");
            // The lookup reads past a 20000-character line to find bob.
            EXPECT_EQ(UGM::getUser(std::string("bob"), *ve, user), 0);
            writeVEFile(node, 101, "/etc/passwd", "");
            // An empty passwd file gives the same not-found result as an absent name, not an
            // error.
            EXPECT_EQ(UGM::getUser(0, *ve, user), 1536);
            node.addVE(102); // no etc at all
            // A VE with no etc directory gives -7 for both user and group lookups.
            EXPECT_EQ(UGM::getUser(0, *fixtureVE(node, 102), user), -7);
            EXPECT_EQ(UGM::getGroup(0, *fixtureVE(node, 102), group), -7);
        }),
        0);
}

TEST(UGMRead, UserListCarriesInitialAndWholeEntrySupplementaryGroups)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 101);
                  KRAUGM* ugm = UGM::getUGM();
                  ASSERT_NE(ugm, nullptr);
                  // getUGM hands back the same pointer on each call.
                  EXPECT_EQ(ugm, UGM::getUGM());
                  std::vector<KRAUser> users;
                  EXPECT_EQ(ugm->getUser(101, &users, nullptr), 0);
                  EXPECT_EQ(namesOf(users),
                            (std::vector<std::string>{"root", "500", "alice", "alic", "bob"}));
                  KRANameID all(std::string("*"));
                  // The name "*" yields 10 entries, where no filter yielded 5, so "*" is not
                  // treated as no filter.
                  EXPECT_EQ(ugm->getUser(101, &users, &all), 0);
                  EXPECT_EQ(users.size(), 10u);

                  // 'alice,alicex': alice once, alic never; alic stands twice in staff.
                  struct Case {
                      const char* name;
                      const char* initial;
                      std::vector<std::string> groups;
                  } cases[] = {{"alice", "users", {"users"}},
                               {"alic", "staff", {"staff", "staff"}},
                               {"bob", "bob", {"staff"}}};
                  // A lookup by name returns exactly one user. Its groups list holds one entry per
                  // member-field match, which is why alic has staff twice.
                  for (const Case& c : cases) {
                      std::vector<KRAUser> one;
                      KRANameID id{std::string(c.name)};
                      EXPECT_EQ(ugm->getUser(101, &one, &id), 0) << c.name;
                      ASSERT_EQ(one.size(), 1u) << c.name;
                      EXPECT_EQ(one[0].initialGroup.name, c.initial) << c.name;
                      EXPECT_EQ(namesOf(one[0].groups), c.groups) << c.name;
                  }
                  std::vector<KRAUser> byUid;
                  KRANameID uid(502);
                  // Filtering by uid 502 finds bob, whose first supplementary group is staff, gid
                  // 600.
                  EXPECT_EQ(ugm->getUser(101, &byUid, &uid), 0);
                  ASSERT_EQ(byUid.size(), 1u);
                  EXPECT_EQ(byUid[0].groups[0].gid, 600);

                  // The vector starts with one entry so the failing calls below can be seen to
                  // neither append nor clear.
                  std::vector<KRAUser> unchanged(1);
                  KRANameID unknown(std::string("nobody"));
                  EXPECT_EQ(ugm->getUser(101, &unchanged, &unknown), 1536);
                  EXPECT_EQ(unchanged.size(), 1u);
                  // An unknown VE and a VE with an empty root both give 512.
                  EXPECT_EQ(ugm->getUser(999, &unchanged, nullptr), 512);
                  node.addVE(103);
                  node.access.ves[103].root.clear();
                  EXPECT_EQ(ugm->getUser(103, &unchanged, nullptr), 512);
                  EXPECT_EQ(unchanged.size(), 1u);
                  // No group file: the users come without their groups.
                  ::unlink((node.veRoot(101) + "/etc/group").c_str());
                  std::vector<KRAUser> bare;
                  KRANameID bob(std::string("bob"));
                  // Without the group file the lookup still succeeds, only with no groups.
                  EXPECT_EQ(ugm->getUser(101, &bare, &bob), 0);
                  ASSERT_EQ(bare.size(), 1u);
                  EXPECT_TRUE(bare[0].groups.empty());
              }),
              0);
}

TEST(UGMRead, GroupList)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            addAccountVE(node, 101);
            UGM ugm;
            std::vector<KRAGroup> groups;
            EXPECT_EQ(ugm.getGroup(101, &groups, nullptr), 0);
            // The groups come back in the order of the group file.
            EXPECT_EQ(namesOf(groups), (std::vector<std::string>{"root", "users", "staff", "bob"}));
            // A repeated member is one member of the set.
            EXPECT_EQ(groups[2].users, (std::set<std::string>{"alic", "bob"}));
            // Root has an empty member field, so its set is empty.
            EXPECT_TRUE(groups[0].users.empty());
            std::vector<KRAGroup> one;
            KRANameID gid(500);
            EXPECT_EQ(ugm.getGroup(101, &one, &gid), 0);
            EXPECT_EQ(namesOf(one), (std::vector<std::string>{"users"}));
            std::vector<KRAGroup> none;
            KRANameID missing(4242);
            KRANameID missingName(std::string("nogroup"));
            // A missing gid or name gives 503 here, where the single getGroup lookup gave 1536.
            EXPECT_EQ(ugm.getGroup(101, &none, &missing), 503);
            EXPECT_EQ(ugm.getGroup(101, &none, &missingName), 503);
            EXPECT_EQ(ugm.getGroup(999, &none, nullptr), 512);
        }),
        0);
}

TEST(UGMRead, FreeIdentifiersAndLimits)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 101);
                  auto ve = fixtureVE(node, 101);
                  struct Case {
                      // A function pointer lets both searches share one table of ranges and
                      // results.
                      int (*search)(const KRAVECore&, int, int);
                      int min, max, expected;
                  } cases[] = {
                      {&UGM::getFreeUid, 500, 499, -3},  {&UGM::getFreeUid, 500, 500, -4},
                      {&UGM::getFreeUid, 503, 503, 503}, {&UGM::getFreeUid, 500, 510, 503},
                      {&UGM::getFreeUid, 9, 9, -4}, // a six-field line still holds a uid
                      {&UGM::getFreeGid, 500, 499, -3},  {&UGM::getFreeGid, 600, 600, -3},
                      {&UGM::getFreeGid, 500, 510, 501}, {&UGM::getFreeUid, -1, -1, -1},
                  };
                  for (const Case& c : cases)
                      EXPECT_EQ(c.search(*ve, c.min, c.max), c.expected) << c.min << "-" << c.max;
                  node.addVE(102);
                  // Both searches give -1 when the VE has no account files.
                  EXPECT_EQ(UGM::getFreeUid(*fixtureVE(node, 102), 1, 2), -1);
                  EXPECT_EQ(UGM::getFreeGid(*fixtureVE(node, 102), 1, 2), -1);

                  UGM ugm;
                  KRAUGIDLimits limits;
                  // The fixture's login.defs provides umin 500 and gmax 60000.
                  EXPECT_EQ(ugm.getLimits(101, &limits), 0);
                  EXPECT_EQ(limits.umin, 500);
                  EXPECT_EQ(limits.gmax, 60000);
                  // A later line wins; a field no line sets keeps the caller's value.
                  writeVEFile(node, 101, "/etc/login.defs",
                              "UID_MIN 100\nUID_MIN\t200\n#GID_MIN 7\nUID_MAX 300 x\n");
                  KRAUGIDLimits given;
                  given.gmin = 5;
                  given.gmax = 6;
                  // A tab may separate key and value, a line starting with '#' is ignored, and
                  // "300 x" still sets 300. Both UID_MIN lines apply in order, leaving 200.
                  EXPECT_EQ(ugm.getLimits(101, &given), 0);
                  EXPECT_EQ(given.umin, 200);
                  EXPECT_EQ(given.umax, 300);
                  EXPECT_EQ(given.gmin, 5);
                  writeVEFile(node, 101, "/etc/login.defs", "UID_MIN 1\nUID_MAX 2\nGID_MIN 3\n");
                  KRAUGIDLimits unset;
                  // GID_MAX is set neither by the file nor by the caller, so the call fails with
                  // -10. By contrast, given succeeded with gmax preset.
                  EXPECT_EQ(ugm.getLimits(101, &unset), -10);
                  EXPECT_STREQ(getErrorMessage(), "Limits is not set in '/etc/login.defs'");
                  // A VE without login.defs also gives -10, with the open error as its message.
                  EXPECT_EQ(ugm.getLimits(102, &unset), -10);
                  EXPECT_STREQ(getErrorMessage(),
                               "Can't open '/etc/login.defs' : No such file or directory");
              }),
              0);
}

TEST(UGMRead, AllUsersNeedTheirFile)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(102);
                  std::vector<KRAUser> users;
                  // The full user list fails with -10 and a message when passwd is missing, where
                  // single lookups gave -7.
                  EXPECT_EQ(UGM::getAllUsers(*fixtureVE(node, 102), users), -10);
                  EXPECT_STREQ(getErrorMessage(), "Can't open \"/etc/passwd\"");
              }),
              0);
}

} // namespace
