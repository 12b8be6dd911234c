// The users-and-groups client: the commands it sends for each operation,
// the answers it accepts through the director, and the calls it refuses.
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/RequestTestSupport.h"
#include "lib/clients-content/KRAGroup.h"
#include "lib/clients-content/KRAUGIDLimits.h"
#include "lib/clients-content/KRAUGMAgent.h"
#include "lib/clients-content/KRAUser.h"
#include "lib/request/KRANameID.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;

namespace {

// Every ugm command the client can send. Each one is answered with a bare ok, so a test only
// rescripts the command whose answer it needs.
const char* const kCommands[] = {
    "group_del_user",  "add_user",   "del_user",       "edit_user", "del_group",
    "add_group",       "get_user",   "group_add_user", "get_group", "edit_group",
    "group_set_users", "get_limits", "authenticate",
};

// Runs the users-and-groups client against the fixture's scripted node. Each test reads the packet
// of its latest call through lastSent().
class UGMClientTest : public ClientFixture<KRAUGMAgent> {
protected:
    UGMClientTest() : ugm(client)
    {
        // These answers are set in the constructor, before any test body runs. A later
        // node->script().set for the same command replaces the ok answer for the rest of that
        // test.
        for (const char* command : kCommands)
            node->script().set("ugm", command, ContentAnswers::ok("ugm"));
    }

    // Alias of the fixture's client, bound in the initializer list.
    KRAUGMAgent& ugm;
};

// All bits set. Passed as an unsigned minimum or maximum id, it drops that bound from the packet:
// the add_user row with every option unset has no min_uid or max_uid, and add_group with kNone and
// 900 sends only max_gid=900.
const unsigned kNone = ~0u;

// One full user answer. The get_user case sends it twice and reads uid 500 back from the second
// copy.
const std::string kUser = "user{name=ann,initial_group{name=staff,gid=50},uid=500,shell=sh}";

} // namespace

// Each row pairs one call with two expectations: the result it gives when the answer holds only
// ok, and the exact packet text it sends. Together they pin both how arguments map to keys and the
// order of those keys.
TEST_F(UGMClientTest, CommandsInSlotOrder)
{
    KRAUser user;
    user.name = "ann";
    // Only the gid of the initial group is set, so the packets carry initial_group{gid=100} with
    // no name.
    user.initialGroup.gid = 100;
    user.uid = 500;
    // The int options of addUser follow one rule: -1 leaves the key out, while 0 and 1 are sent.
    // The last one lands inside user as password_crypted, the same as the last argument of
    // editUser.
    KRAUser created;
    KRAGroup group;
    group.name = "staff";
    group.gid = 50;
    group.users = {"b", "a"}; // never sent by editGroup
    KRAGroup unset;
    std::vector<KRAUser> users;
    std::vector<KRAGroup> groups;
    KRAUGIDLimits limits;
    bool authentic = false;
    // A numeric id selects by uid and a string selects by name, giving user{uid=500} and
    // user{name=ann} in the get_user rows.
    KRANameID uid500(500);
    KRANameID byName(std::string("ann"));
    KRANameID gid50(50);
    struct Row {
        const char* name;
        std::function<int()> call;
        int result; // against an answer holding only ok
        // The whole data tree, rendered as text and compared in one piece.
        std::string sent;
    } rows[] = {
        {"group_del_user of a user", [&] { return ugm.groupDelUser(7, "g", "ann", true); }, 0,
         "data{ugm{group_del_user{veid=7,group{name=g},user{name=ann}}}}"},
        {"add_user with every option unset",
         [&] { return ugm.addUser(7, nullptr, user, -1, -1, kNone, kNone, -1); }, 0,
         "data{ugm{add_user{veid=7,user{name=ann,initial_group{gid=100},uid=500}}}}"},
        {"add_user with every option",
         [&] { return ugm.addUser(7, &created, user, 1, 0, 500, 600, 1); }, 0,
         "data{ugm{add_user{veid=7,user{name=ann,initial_group{gid=100},uid=500,"
         "password_crypted=1},create_home_dir=1,create_initial_group=0,min_uid=500,"
         "max_uid=600}}}"},
        {"del_user without flags", [&] { return ugm.delUser(7, "ann", false, false); }, 0,
         "data{ugm{del_user{veid=7,user{name=ann}}}}"},
        {"del_user with flags", [&] { return ugm.delUser(7, "ann", true, true); }, 0,
         "data{ugm{del_user{veid=7,user{name=ann},remove_home_dir,remove_initial_group}}}"},
        {"edit_user", [&] { return ugm.editUser(7, "old", user, 10, kNone, 0); }, 0,
         "data{ugm{edit_user{veid=7,name=old,user{name=ann,initial_group{gid=100},uid=500,"
         "password_crypted=0},min_uid=10}}}"},
        {"del_group", [&] { return ugm.delGroup(7, "staff"); }, 0,
         "data{ugm{del_group{veid=7,group{name=staff}}}}"},
        {"add_group without record", [&] { return ugm.addGroup(7, nullptr, "staff", kNone, 900); },
         0, "data{ugm{add_group{veid=7,group{name=staff},max_gid=900}}}"},
        {"add_group: no group is broken",
         [&] { return ugm.addGroup(7, &group, "staff", kNone, kNone); }, -1,
         "data{ugm{add_group{veid=7,group{name=staff}}}}"},
        {"get_user of all", [&] { return ugm.getUser(7, &users, nullptr); }, 0,
         "data{ugm{get_user{veid=7}}}"},
        {"get_user by uid", [&] { return ugm.getUser(7, &users, &uid500); }, 0,
         "data{ugm{get_user{veid=7,user{uid=500}}}}"},
        {"get_user by name", [&] { return ugm.getUser(7, &users, &byName); }, 0,
         "data{ugm{get_user{veid=7,user{name=ann}}}}"},
        {"group_add_user of a group", [&] { return ugm.groupAddUser(7, "g", "sub", false); }, 0,
         "data{ugm{group_add_user{veid=7,group{name=g},member_group{name=sub}}}}"},
        {"get_group by gid", [&] { return ugm.getGroup(7, &groups, &gid50); }, 0,
         "data{ugm{get_group{veid=7,group{gid=50}}}}"},
        {"edit_group", [&] { return ugm.editGroup(7, "old", group, 1, 2); }, 0,
         "data{ugm{edit_group{veid=7,name=old,group{gid=50,name=staff},min_gid=1,max_gid=2}}}"},
        {"edit_group with nothing set",
         [&] { return ugm.editGroup(7, "old", unset, kNone, kNone); }, 0,
         "data{ugm{edit_group{veid=7,name=old,group}}}"},
        {"group_set_users empty", [&] { return ugm.groupSetUsers(7, "g", {}, {}); }, 0,
         "data{ugm{group_set_users{veid=7,group{name=g}}}}"},
        {"group_set_users sorted",
         [&] {
             // The users are given out of order and come out sorted, amy before zed, with member
             // groups after all users.
             return ugm.groupSetUsers(7, "g", {"zed", "amy"}, {"sub"});
         },
         0,
         "data{ugm{group_set_users{veid=7,group{name=g},user{name=amy},user{name=zed},"
         "member_group{name=sub}}}}"},
        {"get_limits: no limits is broken", [&] { return ugm.getLimits(7, &limits); }, -1,
         "data{ugm{get_limits{veid=7}}}"},
        {"authenticate: no authenticity is broken",
         [&] { return ugm.authenticate(7, &authentic, "ann", "", ""); }, -1,
         "data{ugm{authenticate{veid=7,name=ann,password}}}"},
    };
    // SCOPED_TRACE labels any failure with the row name. lastSent is read right after each call,
    // so it shows that row's packet.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.call());
        EXPECT_EQ("ugm", lastSent().target);
        EXPECT_EQ(row.sent, lastSent().data);
    }
    EXPECT_EQ(-1, created.uid); // an add_user answer without user leaves it
    // The bare-ok answers to get_user and get_group append nothing to the caller's lists.
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(groups.empty());
}

// Builds its own agent on a CaptureConnection, so the packet can be read back as a message tree
// rather than as text.
TEST_F(UGMClientTest, AuthenticateSendsThePasswordAsBytes)
{
    auto state = std::make_shared<CaptureState>();
    KRAUGMAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    bool authentic = false;
    // With a pending handler the call runs asynchronously. authenticate returns 0 once the packet
    // is captured, and its result arrives only through replyTo.
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    // The explicit length keeps the embedded NUL, making a three-byte password that a C string
    // would cut to one byte.
    ASSERT_EQ(0, agent.authenticate(3, &authentic, "ann", std::string("p\0w", 3), "pam"));
    ASSERT_EQ(1u, state->size());
    KRAMessageIteratorPtr at(state->packets[0].message->newIterator());
    ASSERT_EQ(0, at->seek("data/ugm/authenticate"));
    std::string password;
    // The password is stored base64-encoded under its key, so all three raw bytes, the NUL
    // included, come back intact. The type, by contrast, is sent as a plain value.
    EXPECT_EQ(0, at->getValueBase64(&password, idOf("password")));
    EXPECT_EQ(std::string("p\0w", 3), password);
    std::string type;
    EXPECT_EQ(0, at->getValue(&type, idOf("type")));
    EXPECT_EQ("pam", type);
    // Answering packet 0 fills authentic before the handler hears finish.
    replyTo(*state, 0, "data{ugm{authenticity=1}}");
    EXPECT_TRUE(authentic);
    EXPECT_EQ("start ok finish", handler->joined());
}

TEST_F(UGMClientTest, AnswersFillTheCallersRecords)
{
    // The scripted user has only an initial group, so the fields it lacks show what the parser
    // does to the caller's record.
    node->script().set("ugm", "add_user",
                       ContentAnswers::of("ugm", {"user{initial_group{name=g,gid=1}}"}));
    KRAUser created;
    created.uid = 77;
    ASSERT_EQ(0, ugm.addUser(1, &created, KRAUser(), -1, -1, kNone, kNone, -1));
    // uid was 77 before the call and is -1 after it, so the record is reset before the answer is
    // read rather than merged with it.
    EXPECT_EQ(-1, created.uid);
    EXPECT_EQ("g", created.initialGroup.name);

    node->script().set("ugm", "add_group", ContentAnswers::of("ugm", {"group{name=g,gid=9}"}));
    KRAGroup group;
    ASSERT_EQ(0, ugm.addGroup(1, &group, "g", kNone, kNone));
    EXPECT_EQ(9, group.gid);

    node->script().set("ugm", "get_user", ContentAnswers::of("ugm", {kUser, kUser}));
    // Starts with one entry to show that get_user appends: one old entry plus two answered users
    // makes three, and users[2] is the second kUser.
    std::vector<KRAUser> users(1);
    ASSERT_EQ(0, ugm.getUser(1, &users, nullptr));
    ASSERT_EQ(3u, users.size());
    EXPECT_EQ(500, users[2].uid);

    node->script().set("ugm", "get_group",
                       ContentAnswers::of("ugm", {"group{name=a,gid=1,user{name=x}}"}));
    std::vector<KRAGroup> groups;
    ASSERT_EQ(0, ugm.getGroup(1, &groups, nullptr));
    ASSERT_EQ(1u, groups.size());
    // A group's member names land in a container searched by count, and x appears in it once.
    EXPECT_EQ(1u, groups[0].users.count("x"));

    node->script().set(
        "ugm", "get_limits",
        ContentAnswers::of("ugm", {"limits{umin=500,umax=60000,gmin=100,gmax=200}"}));
    KRAUGIDLimits limits;
    ASSERT_EQ(0, ugm.getLimits(1, &limits));
    EXPECT_EQ(60000, limits.umax);
    EXPECT_EQ(200, limits.gmax);

    node->script().set("ugm", "authenticate", ContentAnswers::of("ugm", {"authenticity=1"}));
    bool authentic = false;
    ASSERT_EQ(0, ugm.authenticate(1, &authentic, "ann", "pw", ""));
    EXPECT_TRUE(authentic);

    // A director error makes the call return -1 and leaves its code and message in getLastError.
    node->script().set("ugm", "del_group", DirectorAnswer::error(405, "no such group"));
    EXPECT_EQ(-1, ugm.delGroup(1, "g"));
    EXPECT_EQ(405, ugm.getLastError().code);
    EXPECT_EQ("no such group", ugm.getLastError().message);
    node->script().set("ugm", "del_group", ContentAnswers::of("ugm", {}));
    EXPECT_EQ(-1, ugm.delGroup(1, "g")); // no ok: broken
}

// Each call lacks the output pointer its answer would fill. It is refused with -1 and code -6,
// both synchronously and with a pending handler, and the fixture sees no packet from any of these
// calls.
TEST_F(UGMClientTest, NullOutputsAreRefusedAndNothingIsSent)
{
    std::function<int()> calls[] = {
        [&] { return ugm.getUser(1, nullptr, nullptr); },
        [&] { return ugm.getGroup(1, nullptr, nullptr); },
        [&] { return ugm.getLimits(1, nullptr); },
        [&] { return ugm.authenticate(1, nullptr, "ann", "pw", ""); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(-1, call());
        EXPECT_EQ(-6, ugm.getLastError().code);
        // A fresh handler per call, so joined() holds only this call's start, error and finish,
        // all heard before the call returns.
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        ugm.async(handler.get(), nullptr);
        EXPECT_EQ(-1, call());
        EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    }
    EXPECT_EQ(0u, sentCount());
}
