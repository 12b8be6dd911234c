// The service manager client: the command layouts it sends, the service
// parser in its single and list modes, error answers and refused calls.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"

#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/clients-ve/KRAGetServicesParser.h"
#include "lib/clients-ve/KRASEMAgent.h"
#include "lib/clients-ve/KRAService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kralibtest;

namespace {

// A service of the given name with run levels set.
KRAService service(const std::string& name, std::initializer_list<int> levels, bool xinetd = false)
{
    // Every listed level is set true; unlisted levels keep the record's defaults.
    KRAService s;
    s.name = name;
    s.xinetd = xinetd;
    for (int level : levels)
        s.levels[level] = true;
    return s;
}

// Fixture whose six action commands answer ok and whose get answers an empty service list, so each
// call in CommandLayouts returns 0.
class ServiceClientTest : public ClientFixture<KRASEMAgent> {
protected:
    ServiceClientTest() : sem(client)
    {
        for (const char* command :
             {"set", "start", "stop", "restart", "reload", "set_startup_type"})
            node->script().set("sem", command, DirectorAnswer::reply("data{sem{ok}}"));
        node->script().set("sem", "get", ClientAnswers::services({}));
    }

    KRASEMAgent& sem;
};

// Reads tree (below data/sem) with parser; the parse result. edit, when
// given, runs first with a cursor on data/sem.
int parseReply(const std::string& tree, KRAGetServicesParser parser,
               const std::function<void(KRAMessageIterator*)>& edit = nullptr)
{
    // The tree is wrapped in data{sem{...}} and the cursor is put on sem before the parser runs.
    OwnedMessage reply = treeMessage("data{sem{" + tree + "}}");
    KRAMessageIteratorPtr cursor(reply->newIterator());
    EXPECT_EQ(0, cursor->seek("data/sem"));
    // edit runs before parsing with the cursor on data/sem, so it can add Base64 values the tree
    // text cannot express.
    if (edit)
        edit(cursor.get());
    return parser.parse(nullptr, cursor.get());
}

} // namespace

TEST_F(ServiceClientTest, CommandLayouts)
{
    // A service with no levels and the xinetd flag is written with name and xinetd only.
    KRAService xinetdService = service("echo", {}, true);
    struct Row {
        const char* name;
        std::function<int(KRASEMAgent&)> call;
        std::string sent;
    } rows[] = {
        {"levels 2 3 5",
         [](KRASEMAgent& s) {
             // Levels given as 5,2,3 are written ascending, so the layout follows level index
             // rather than argument order.
             return s.setLevels(7, service("krsd", {5, 2, 3}));
         },
         "data{sem{set{veid=7,service{name=krsd,level=2,level=3,level=5}}}}"},
        {"no level, xinetd", [&](KRASEMAgent& s) { return s.setLevels(7, xinetdService); },
         "data{sem{set{veid=7,service{name=echo,xinetd}}}}"},
        {"levels 0 and 6",
         [](KRASEMAgent& s) {
             // Both ends of the level range, 0 and 6, are written.
             return s.setLevels(7, service("a", {6, 0}));
         },
         "data{sem{set{veid=7,service{name=a,level=0,level=6}}}}"},
        {"stop forced", [](KRASEMAgent& s) { return s.stop(7, service("krsd", {2}), true); },
         "data{sem{stop{veid=7,service{name=krsd},force}}}"},
        {"stop", [](KRASEMAgent& s) { return s.stop(7, service("krsd", {}), false); },
         "data{sem{stop{veid=7,service{name=krsd}}}}"},
        {"start xinetd", [&](KRASEMAgent& s) { return s.start(7, xinetdService); },
         "data{sem{start{veid=7,service{name=echo,xinetd}}}}"},
        {"restart", [](KRASEMAgent& s) { return s.restart(7, service("cron", {})); },
         "data{sem{restart{veid=7,service{name=cron}}}}"},
        {"reload", [](KRASEMAgent& s) { return s.reload(7, service("cron", {})); },
         "data{sem{reload{veid=7,service{name=cron}}}}"},
        {"startup type before name",
         [](KRASEMAgent& s) { return s.setStartupType(7, "cron", "auto"); },
         "data{sem{set_startup_type{veid=7,startup_type=auto,name=cron}}}"},
        {"get one",
         [](KRASEMAgent& s) {
             // get's own result is ignored here; the row only checks its layout, which asks for
             // state, level, description and dependencies.
             KRAService out;
             s.get(7, "cron", &out);
             return 0;
         },
         "data{sem{get{veid=7,name=cron,state,level,description,dependencies}}}"},
        {"list without flags",
         [](KRASEMAgent& s) {
             std::vector<KRAService> out;
             // With all four flags off only veid is sent.
             return s.getList(7, &out, false, false, false, false);
         },
         "data{sem{get{veid=7}}}"},
        {"list with level and dependencies",
         [](KRASEMAgent& s) {
             std::vector<KRAService> out;
             // The second and fourth flags add level and dependencies, in that order.
             return s.getList(7, &out, false, true, false, true);
         },
         "data{sem{get{veid=7,level,dependencies}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call(sem));
        EXPECT_EQ(row.sent, lastSent().data);
    }
}

TEST(ServiceParserTest, SingleAndListModes)
{
    const std::string full = "service{name=krsd,state=1,readonly,xinetd,startup_type=auto,"
                             "status=on,logon_as=cm9vdA==,level=0,level=6,depended_on=net,"
                             "depended_on=log,dependent=x}";
    // The two Base64 texts travel as bytes in the binary form.
    auto addEncoded = [](KRAMessageIterator* sem) {
        // Adds display_name and description as bytes to the first service, then returns to
        // data/sem so the parser starts where parseReply put the cursor.
        ASSERT_EQ(0, sem->seek(idOf("service")));
        sem->putValueBase64(std::string("Secure shell"), idOf("display_name"));
        sem->putValueBase64(std::string("remote logins"), idOf("description"));
        sem->seekUp();
    };
    KRAService one;
    // In single mode only the first service is read; the trailing service{name=second} is ignored
    // and the result is 0.
    ASSERT_EQ(0,
              parseReply(full + ",service{name=second}", KRAGetServicesParser(&one), addEncoded));
    EXPECT_EQ("krsd", one.name);
    EXPECT_EQ("Secure shell", one.displayName);
    EXPECT_EQ("remote logins", one.description);
    EXPECT_EQ(1, one.state);
    EXPECT_TRUE(one.readOnly);
    EXPECT_TRUE(one.xinetd);
    EXPECT_EQ("auto", one.startupType);
    EXPECT_EQ("on", one.status);
    EXPECT_EQ("cm9vdA==", one.logonAs); // not decoded
    for (int level = 0; level < KRAService::kRunLevels; ++level)
        EXPECT_EQ(level == 0 || level == 6, one.levels[level]) << level;
    EXPECT_EQ((std::vector<std::string>{"net", "log"}), one.dependedOn);
    EXPECT_EQ(std::vector<std::string>{"x"}, one.dependent);

    // In list mode parsed services are appended after what the vector already holds, so one preset
    // element plus two parsed give three.
    std::vector<KRAService> list(1);
    ASSERT_EQ(0,
              parseReply("service{name=a},service{name=b,state=0}", KRAGetServicesParser(&list)));
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("a", list[1].name);
    // A missing state reads as -1 and a missing readonly as false.
    EXPECT_EQ(-1, list[1].state);
    EXPECT_FALSE(list[1].readOnly);
    EXPECT_EQ("b", list[2].name);
    EXPECT_EQ(0, list[2].state);
}

TEST(ServiceParserTest, BrokenAndEmptyReplies)
{
    struct Row {
        const char* name;
        std::string tree;
        int single; // result in single mode
        int list;   // result in list mode
        size_t listSize;
    } rows[] = {
        {"no service", "ok", -1, 0, 0},
        {"no name", "service{state=1}", -1, -1, 0},
        {"level 7", "service{name=a,level=7}", -1, -1, 0},
        {"level -1", "service{name=a,level=-1}", -1, -1, 0},
        {"level not a number", "service{name=a,level=two}", -1, -1, 0},
        {"dependent that is no text", "service{name=a,dependent{name=x}}", -1, -1, 0},
        {"second broken", "service{name=a},service{name=b,level=9}", 0, -1, 1},
        {"state not a number stays unknown", "service{name=a,state=up}", 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The target starts with name "kept" and level 3, so a failed single parse can be seen to
        // leave it untouched.
        KRAService one = service("kept", {3});
        EXPECT_EQ(row.single, parseReply(row.tree, KRAGetServicesParser(&one)));
        // A failed single-mode parse keeps the previous fields; a successful one must leave state
        // at -1 for these rows.
        if (row.single != 0) {
            EXPECT_EQ("kept", one.name);
            EXPECT_TRUE(one.levels[3]);
        } else {
            EXPECT_EQ(-1, one.state);
        }
        std::vector<KRAService> list;
        // List mode returns 0 for a reply with no service at all, and keeps services read before a
        // broken one, as in "second broken", with one entry and -1.
        EXPECT_EQ(row.list, parseReply(row.tree, KRAGetServicesParser(&list)));
        EXPECT_EQ(row.listSize, list.size());
    }
}

TEST_F(ServiceClientTest, AnswersThroughTheDirector)
{
    node->script().set("sem", "get",
                       ClientAnswers::services({"service{name=cron,state=1}", "service{name=at}"}));
    KRAService one;
    // The single-mode get takes the first of the two scripted services.
    ASSERT_EQ(0, sem.get(3, "cron", &one));
    EXPECT_EQ("cron", one.name);
    EXPECT_EQ(1, one.state);
    std::vector<KRAService> list;
    // A fresh list receives both services in answer order.
    ASSERT_EQ(0, sem.getList(3, &list, true, false, false, false));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("at", list[1].name);

    // From here every get answers with an error: get returns -1 with the code and message in
    // getLastError, and kept keeps its name.
    node->script().set("sem", "get", DirectorAnswer::error(5, "no such VE"));
    KRAService kept = service("kept", {});
    EXPECT_EQ(-1, sem.get(3, "cron", &kept));
    EXPECT_EQ(5, sem.getLastError().code);
    EXPECT_EQ("no such VE", sem.getLastError().message);
    EXPECT_EQ("kept", kept.name);
    // The failed list call leaves the two entries read earlier.
    EXPECT_EQ(-1, sem.getList(3, &list, true, true, true, true));
    EXPECT_EQ(2u, list.size());

    // An answer without ok to an action is broken.
    node->script().set("sem", "start", DirectorAnswer::reply("data{sem{service{name=a}}}"));
    EXPECT_EQ(-1, sem.start(3, service("a", {})));
}

TEST_F(ServiceClientTest, NullResultsAreRefusedWithoutSending)
{
    // A null out record, a null name and a null list are each refused with -6, which also lands in
    // getLastError.
    std::vector<std::function<int()>> calls = {
        [&] { return sem.get(1, "a", nullptr); },
        [&] {
            KRAService out;
            return sem.get(1, nullptr, &out);
        },
        [&] { return sem.getList(1, nullptr, true, true, true, true); },
    };
    for (auto& call : calls) {
        EXPECT_EQ(-6, call());
        EXPECT_EQ(-6, sem.getLastError().code);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        sem.async(handler.get(), nullptr);
        EXPECT_EQ(-6, call());
        // After async the same refusal reaches the handler as an error event instead of a packet.
        EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    }
    // None of the six refused calls sent anything.
    EXPECT_EQ(0u, sentCount());
}

// The serializer writes only the name, though the record has levels and a state; the reader fills
// only the name and keeps the target's other fields, such as level 4.
TEST(ServiceSerializerTest, ByNameOnly)
{
    OwnedMessage message = treeMessage("data");
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("data"));
    KRAService out = service("cron", {1, 2});
    out.state = 1;
    EXPECT_EQ(0, kraMessagePutValue(cursor.get(), out, idOf("service")));
    EXPECT_EQ("data{service{name=cron}}", TreeBuilder::render(cursor.get()));

    KRAService in = service("old", {4});
    EXPECT_EQ(0, kraMessageGetValue(cursor.get(), &in, idOf("service")));
    EXPECT_EQ("cron", in.name);
    EXPECT_TRUE(in.levels[4]);
    // Reading a record under an element that is not there fails with -1.
    EXPECT_EQ(-1, kraMessageGetValue(cursor.get(), &in, idOf("ve")));
    EXPECT_EQ(-1, kraMessageGetValue(cursor.get(), &in, 0)); // data has no name
}
