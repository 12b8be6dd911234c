// The account records of a VE: how a user record is written into a
// command, and how the users-and-groups answers are read back.
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/clients-content/KRAGroup.h"
#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/clients-content/KRAUGMAgent.h"
#include "lib/clients-content/KRAUGMAnswers.h"
#include "lib/clients-content/KRAUser.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;

namespace {

// Sets only the name and gid. In the writer rows, a gid of -1 or an empty name marks that field as
// absent.
KRAGroup group(const std::string& name, int gid)
{
    KRAGroup g;
    g.name = name;
    g.gid = gid;
    return g;
}

// The "user" element serializeUser writes for user, in tree notation.
std::string written(const KRAUser& user, int passwordCrypted)
{
    // The message holds only `data`, so the rendered tree is `data{user{...}}` and nothing else.
    OwnedMessage message = treeMessage("data");
    KRAMessageIteratorPtr cursor(message->newIterator());
    EXPECT_EQ(0, cursor->seek("data"));
    KRAUGMAgent::serializeUser(cursor.get(), user, passwordCrypted);
    // `serializeUser` must bring the cursor back to `data`, where it started; a writer left inside
    // `user` would fail here.
    EXPECT_EQ("data", cursor->curName());
    return TreeBuilder::render(cursor.get());
}

// A user entry of an answer in tree notation, with every field.
const std::string kFullUser =
    "user{name=ann,initial_group{name=staff,gid=50},group{name=wheel,gid=10},"
    "group{name=adm,gid=4},uid=500,shell=sh,home_dir=ann-home,comment=Ann}";

} // namespace

// Unset numbers are -1 rather than 0, because 0 is a real uid or gid and is written as such.
TEST(AccountRecordsTest, RecordsStartUnset)
{
    KRAUGIDLimits limits;
    EXPECT_EQ(-1, limits.umin);
    EXPECT_EQ(-1, limits.umax);
    EXPECT_EQ(-1, limits.gmin);
    EXPECT_EQ(-1, limits.gmax);
    KRAUser user;
    EXPECT_EQ(-1, user.uid);
    EXPECT_EQ(-1, user.initialGroup.gid);
    EXPECT_TRUE(user.veList.empty());
}

// The copy constructor and assignment both carry the password, name and VE list. Assignment
// replaces a longer password entirely.
TEST(AccountRecordsTest, CopiesCarryThePassword)
{
    KRAUser first;
    first.name = "ann";
    first.password = "s3cret";
    first.veList.insert(101);
    KRAUser second(first);
    KRAUser third;
    third.password = "an older and longer password";
    third = second;
    EXPECT_EQ("s3cret", third.password);
    EXPECT_EQ("ann", third.name);
    EXPECT_TRUE(third.veList.contain(101));
    // Self-assignment must leave the password intact.
    third = third;
    EXPECT_EQ("s3cret", third.password);
}

// The writer rows show its rules. An initial group is written by gid when it has one, otherwise by
// name, and is skipped when it has neither. The name element is always present, even empty. Empty
// texts are omitted, and a `passwordCrypted` of -1 omits its element.
TEST(AccountRecordsTest, UserWriterEdgeCases)
{
    struct Row {
        const char* name;
        std::function<void(KRAUser&)> edit;
        int passwordCrypted;
        std::string expected;
    } rows[] = {
        {"initial group by gid only", [](KRAUser& u) { u.initialGroup = group("staff", 100); }, -1,
         "user{name=ann,initial_group{gid=100}}"},
        {"initial group by name", [](KRAUser& u) { u.initialGroup = group("staff", -1); }, -1,
         "user{name=ann,initial_group{name=staff}}"},
        {"initial group neither", [](KRAUser&) {}, -1, "user{name=ann}"},
        {"a group without gid or name is skipped",
         [](KRAUser& u) {
             // The middle group has neither name nor gid and is dropped; the other two keep their
             // order.
             u.groups = {group("wheel", -1), group("", -1), group("", 4)};
         },
         -1, "user{name=ann,group{name=wheel},group{gid=4}}"},
        {"empty name still sent", [](KRAUser& u) { u.name.clear(); }, -1, "user{name}"},
        {"empty texts not sent",
         [](KRAUser& u) { u.shell = u.homeDir = u.comment = u.password = ""; }, -1,
         "user{name=ann}"},
        {"every field",
         [](KRAUser& u) {
             // A uid of 0 is still written: only -1 means unset.
             u.uid = 0;
             u.shell = "sh";
             u.homeDir = "ann-home";
             u.comment = "Ann";
         },
         -1, "user{name=ann,uid=0,shell=sh,home_dir=ann-home,comment=Ann}"},
        {"password crypted 0", [](KRAUser&) {}, 0, "user{name=ann,password_crypted=0}"},
        {"password crypted 1", [](KRAUser&) {}, 1, "user{name=ann,password_crypted=1}"},
        {"ve list",
         [](KRAUser& u) {
             // `insert(101, 103)` is inclusive and is written as a range; a single id is written
             // as `veid`.
             u.veList.insert(101, 103);
             u.veList.insert(200);
         },
         -1, "user{name=ann,ve_list{ve_range{start_veid=101,end_veid=103},veid=200}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAUser user;
        user.name = "ann";
        row.edit(user);
        EXPECT_EQ("data{" + row.expected + "}", written(user, row.passwordCrypted));
    }
}

// The password is written as base64, so all 5 bytes, including the zero in the middle, read back
// unchanged.
TEST(AccountRecordsTest, PasswordTravelsAsBytesAndTheRightsStay)
{
    KRAUser user;
    user.name = "ann";
    user.password = std::string("pa\0ss", 5);
    user.veList.insert(101);
    OwnedMessage message = treeMessage("data");
    // VE 5 is granted beforehand, so the check below can show that the user's VE list did not
    // change the packet's access list.
    message->authorization.addVE(5);
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("data"));
    KRAUGMAgent::serializeUser(cursor.get(), user, -1);
    ASSERT_EQ(0, cursor->seek("user"));
    std::string password;
    EXPECT_EQ(0, cursor->getValueBase64(&password, idOf("password")));
    EXPECT_EQ(user.password, password);
    // The user's VEs are data: the packet may touch none of them.
    EXPECT_FALSE(message->authorization.checkAccess(101));
    EXPECT_EQ("5", std::string(message->authorization.getAccessList()));
}

// Expected parse codes, 0 for success and -1 for failure. The strict user parser needs an initial
// group with a gid, a uid and a shell; the lenient one only the initial group. Every user parser
// fails on a supplementary group without a name. A tree with no user element parses as 0.
TEST(AccountRecordsTest, AnswerParsers)
{
    struct Row {
        const char* name;
        std::string tree;
        int strictUser, lenientUser, group, userList, groupList;
    } rows[] = {
        {"full user", kFullUser, 0, 0, -1, 0, 0},
        {"no user, no group", "ok", 0, 0, -1, 0, 0},
        {"user without initial group", "user{name=ann,uid=5,shell=sh}", -1, -1, -1, -1, 0},
        {"initial group without gid", "user{initial_group{name=g},uid=5,shell=s}", -1, -1, -1, -1,
         0},
        {"user without uid", "user{initial_group{name=g,gid=1},shell=s}", -1, 0, -1, -1, 0},
        {"user without shell", "user{initial_group{name=g,gid=1},uid=7}", -1, 0, -1, -1, 0},
        {"supplementary group without name",
         "user{initial_group{name=g,gid=1},group{gid=3},uid=7,"
         "shell=s}",
         -1, -1, -1, -1, 0},
        {"group member without name", "group{name=g,gid=1,user{name=a},member_group}", 0, 0, -1, 0,
         -1},
        {"group without gid", "group{name=g}", 0, 0, -1, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAUser strict;
        EXPECT_EQ(row.strictUser, parseAt("ugm", row.tree, KRAUserParser(strict, true)));
        KRAUser lenient;
        lenient.shell = "kept";
        EXPECT_EQ(row.lenientUser, parseAt("ugm", row.tree, KRAUserParser(lenient, false)));
        KRAGroup one;
        EXPECT_EQ(row.group, parseAt("ugm", row.tree, KRAGroupParser(one)));
        // The lists start with one entry; checking that the size stays at least 1 shows a parse
        // never drops entries already held, even on failure.
        std::vector<KRAUser> users(1);
        EXPECT_EQ(row.userList, parseAt("ugm", row.tree, KRAUserListParser(users)));
        EXPECT_LE(1u, users.size());
        std::vector<KRAGroup> groups(1);
        EXPECT_EQ(row.groupList, parseAt("ugm", row.tree, KRAGroupListParser(groups)));
        EXPECT_LE(1u, groups.size());
        // The dummy parser accepts every tree.
        EXPECT_EQ(0, parseAt("ugm", row.tree, KRADummyParser()));
    }
}

TEST(AccountRecordsTest, UsersAreReadWithEveryField)
{
    KRAUser strict;
    // The edit adds the password as base64 and the VE list to the user element before parsing.
    ASSERT_EQ(0, parseAt("ugm", kFullUser, KRAUserParser(strict, true), [](KRAMessageIterator* it) {
                  ASSERT_EQ(0, it->seek("user"));
                  it->putValueBase64(std::string("pw"), idOf("password"));
                  IDRangeArray ves(101, 103);
                  ves.insert(200);
                  it->putVEList(ves, false);
                  // Returns the cursor to `data/ugm`, where the parser expects to start.
                  it->seekUp();
              }));
    EXPECT_EQ("ann", strict.name);
    EXPECT_EQ("staff", strict.initialGroup.name);
    EXPECT_EQ(50, strict.initialGroup.gid);
    ASSERT_EQ(2u, strict.groups.size());
    EXPECT_EQ("wheel", strict.groups[0].name);
    EXPECT_EQ(4, strict.groups[1].gid);
    EXPECT_EQ(500, strict.uid);
    EXPECT_EQ("sh", strict.shell);
    EXPECT_EQ("ann-home", strict.homeDir);
    EXPECT_EQ("Ann", strict.comment);
    EXPECT_EQ("pw", strict.password);
    EXPECT_EQ("101-103,200", std::string(strict.veList));

    // An added user: no uid gives -1, no shell keeps the field, an empty
    // VE list keeps the one held, a text uid counts by its leading number.
    KRAUser added;
    // Preset values, to show which fields a lenient parse overwrites and which it keeps.
    added.uid = 9;
    added.shell = "kept";
    added.veList.insert(7);
    ASSERT_EQ(0, parseAt("ugm", "user{initial_group{name=g,gid=1},ve_list}",
                         KRAUserParser(added, false)));
    // A missing uid overwrites 9 with -1, while a missing shell leaves "kept" and an empty
    // `ve_list` leaves 7.
    EXPECT_EQ(-1, added.uid);
    EXPECT_EQ("kept", added.shell);
    EXPECT_EQ("7", std::string(added.veList));
    // A text uid counts by its leading digits: "42abc" gives 42.
    ASSERT_EQ(0, parseAt("ugm", "user{initial_group{name=g,gid=1},uid=42abc}",
                         KRAUserParser(added, false)));
    EXPECT_EQ(42, added.uid);
}

// The group list appends after its existing entry: 1 + 2 = 3. Users and member groups are gathered
// into sets.
TEST(AccountRecordsTest, ListsAppendFreshRecords)
{
    std::vector<KRAGroup> groups(1);
    ASSERT_EQ(0, parseAt("ugm",
                         "group{name=a,gid=1,user{name=u1},user{name=u2},member_group{name=m}},"
                         "group{name=b,gid=2,user{name=u3}}",
                         KRAGroupListParser(groups)));
    ASSERT_EQ(3u, groups.size());
    EXPECT_EQ((std::set<std::string>{"u1", "u2"}), groups[1].users);
    EXPECT_EQ((std::set<std::string>{"m"}), groups[1].memberGroups);
    EXPECT_EQ((std::set<std::string>{"u3"}), groups[2].users);
    EXPECT_TRUE(groups[2].memberGroups.empty());

    // The entries before a broken one stay.
    std::vector<KRAUser> users;
    // The second user lacks an initial group. The list parser returns -1 there, keeping the first
    // entry and never reaching the third.
    EXPECT_EQ(-1,
              parseAt("ugm", kFullUser + ",user{name=b}," + kFullUser, KRAUserListParser(users)));
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ("ann", users[0].name);
    // `groups` holds only the two supplementary groups; the initial group is kept separately.
    EXPECT_EQ(2u, users[0].groups.size());
}

// Each pass drops one field, with values 10, 20, 30, 40; pass 4 drops none. Parsing stops at the
// first missing field in the order umin, umax, gmin, gmax. For example, missing=2 gives umin 10,
// umax 20, and -1 for both gmin and gmax, even though gmax=40 is present.
TEST(AccountRecordsTest, LimitsMissingEachFieldInTurn)
{
    const char* fields[] = {"umin", "umax", "gmin", "gmax"};
    for (int missing = 0; missing <= 4; ++missing) {
        SCOPED_TRACE(missing);
        std::string tree;
        for (int i = 0; i < 4; ++i) {
            if (i != missing)
                tree += std::string(tree.empty() ? "" : ",") + fields[i] + "=" +
                        std::to_string(10 * (i + 1));
        }
        KRAUGIDLimits limits;
        EXPECT_EQ(missing == 4 ? 0 : -1,
                  parseAt("ugm", "limits{" + tree + "}", KRAGetLimitsParser(limits)));
        int* read[] = {&limits.umin, &limits.umax, &limits.gmin, &limits.gmax};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(i < missing ? 10 * (i + 1) : -1, *read[i]) << fields[i];
    }
    KRAUGIDLimits limits;
    // A reply with no `limits` element fails.
    EXPECT_EQ(-1, parseAt("ugm", "ok", KRAGetLimitsParser(limits)));
}
