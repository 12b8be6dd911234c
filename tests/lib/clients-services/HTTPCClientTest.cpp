// The web-server configuration client: the commands it sends for each
// operation, the stamps its answers bring inside and outside transactions,
// the calls it refuses, and the nesting bound of insert.
#include "lib/clients-services/HTTPCTestSupport.h"

#include "lib/RequestTestSupport.h"
#include "lib/clients-services/KRAHTTPCAgent.h"
#include "lib/clients-services/KRAHTTPCAnswers.h"
#include "lib/clients-services/KRAHTTPCRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// The commands the fixture scripts, each answering "ok,stamp=9".
const char* const kCommands[] = {"insert",   "put",     "delete", "get",    "get_version",
                                 "validate", "restart", "reload", "analize"};

// Counters alive in the process, so a test sees when the last reference
// to one went.
std::atomic<int>& liveCounters()
{
    // One function-local static shared by the whole process. The constructor and destructor of
    // CountedCounter keep it equal to the number of counters alive.
    static std::atomic<int> live{0};
    return live;
}

// Counts itself while alive. The protected destructor means it cannot be deleted directly, only
// released through the base's own path, such as destroy().
class CountedCounter : public KRAHTTPCAgent::TransactionCmdCounter {
public:
    CountedCounter() { ++liveCounters(); }

protected:
    ~CountedCounter() override { --liveCounters(); }
};

class CountingAgent : public KRAHTTPCAgent {
public:
    explicit CountingAgent(KRANodeGeneric* node) : KRAHTTPCAgent(node) {}

protected:
    // Makes every transaction counter this agent creates a counted one.
    TransactionCmdCounter* newTransactionCounter() override { return new CountedCounter; }
};

class HTTPCClientTest : public ClientFixture<CountingAgent> {
protected:
    HTTPCClientTest() : httpc(client)
    {
        for (const char* command : kCommands)
            answer(command, "ok,stamp=9");
        // Element used by most calls: veid 7, path /p and stamp 3.
        info.veid = 7;
        info.path = "/p";
        info.stamp = 3;
        // The link's first packet may leave before the director's greeting
        // chose the binary form, and then shows Base64 values that later
        // packets do not: one call first settles the form for every test
        // (the bytes themselves are checked by TextsTravelAsBytes).
        EXPECT_EQ(0, httpc.restart(0, ""));
    }
    // Every counter made during a test must be gone by its end, so a leaked reference fails the
    // test.
    ~HTTPCClientTest() override { EXPECT_EQ(0, liveCounters()); }

    // The reply data{httpc{tree}} to command.
    void answer(const std::string& command, const std::string& tree)
    {
        node->script().set("httpc", command, DirectorAnswer::reply("data{httpc{" + tree + "}}"));
    }

    CountingAgent& httpc;
    KRAHTTPCElementInfo info;
};

} // namespace

// path, config, define and the tree names and values show only as bare keys, since they travel as
// bytes, as TextsTravelAsBytes checks. insert adds unique and on_top or before, and where(2) adds
// no position key. bare sends no stamp and no value. get omits the stamp and adds recursive. An
// empty analize config is still sent.
TEST_F(HTTPCClientTest, CommandsInSlotOrder)
{
    KRAHTTPCTree tree;
    addDirective(addSection(tree, "S"), "d");
    addDirective(tree, "D");
    KRAHTTPCElementInfo bare; // no stamp, empty path
    KRAHTTPCElementInfo full = info;
    full.config = "c";
    full.value = "v";
    full.defines = {"A", "B"};
    int stamp = 0;
    KRAHTTPCTree got;
    std::string version;
    KRAHTTPCValidate result;
    // Casts a raw number to InsertType to reach a position other than OnTop and Before.
    const auto where = [](int value) { return static_cast<KRAHTTPC::InsertType>(value); };
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"insert unique on top",
         [&] { return httpc.insert(info, tree, &stamp, true, KRAHTTPC::OnTop); },
         "insert{veid=7,path,stamp=3,section{name,value,directive{name,value}},"
         "directive{name,value},unique,on_top}"},
        {"insert before", [&] { return httpc.insert(bare, tree, &stamp, false, KRAHTTPC::Before); },
         "insert{veid=0,path,section{name,value,directive{name,value}},directive{name,value},"
         "before}"},
        {"insert elsewhere", [&] { return httpc.insert(info, KRAHTTPCTree(), &stamp, true, where(2)); },
         "insert{veid=7,path,stamp=3,unique}"},
        {"put with a value", [&] { return httpc.put(full, &stamp); },
         "put{veid=7,path,config,stamp=3,define,define,value}"},
        {"put with an empty value", [&] { return httpc.put(bare, &stamp); }, "put{veid=0,path}"},
        {"delete sends the header only", [&] { return httpc.deleteElem(full, &stamp); },
         "delete{veid=7,path,config,stamp=3,define,define}"},
        {"get never sends the stamp", [&] { return httpc.get(full, &got, &stamp, true); },
         "get{veid=7,path,config,define,define,recursive}"},
        {"get_version without path", [&] { return httpc.getVersion(7, &version, ""); },
         "get_version{veid=7}"},
        {"validate with path", [&] { return httpc.validate(7, &result, "ctl"); },
         "validate{veid=7,path}"},
        {"restart without path", [&] { return httpc.restart(7, ""); }, "restart{veid=7}"},
        {"reload with path", [&] { return httpc.reload(7, "ctl"); }, "reload{veid=7,path}"},
        {"analize with an empty config", [&] { return httpc.analize(7, ""); },
         "analize{veid=7,config}"},
    };
    // Gives get_version and validate something to read, checked after the loop.
    answer("get_version", "version=2.4");
    answer("validate", "status=0,message==fine");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ("httpc", lastSent().target);
        EXPECT_EQ("data{httpc{" + row.sent + "}}", lastSent().data);
    }
    // Every stamp-taking call wrote 9 from the fixture's answer.
    EXPECT_EQ(9, stamp);
    EXPECT_EQ("2.4", version);
    EXPECT_EQ("fine", result.message);
}

TEST_F(HTTPCClientTest, TextsTravelAsBytes)
{
    // The explicit length 5 keeps the embedded NUL, which a C string would cut short.
    const std::string odd("%s\0%n", 5);
    KRAHTTPCElementInfo element;
    element.path = odd;
    element.config = odd + "c";
    element.defines = {odd, "D"};
    KRAHTTPCTree tree;
    addDirective(addSection(tree, odd, odd + "v"), "d", odd);
    auto state = std::make_shared<CaptureState>();
    // An agent without a node, on a capturing connection, keeps the packet for inspection. The
    // call completes only when replyTo answers it.
    KRAHTTPCAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    int stamp = 0;
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    ASSERT_EQ(0, agent.insert(element, tree, &stamp, false, KRAHTTPC::OnTop));
    ASSERT_EQ(1u, state->size());
    KRAMessageIteratorPtr at(state->packets[0].message->newIterator());
    ASSERT_EQ(0, at->seek("data/httpc/insert"));
    std::string text;
    EXPECT_EQ(0, at->getValueBase64(&text, idOf("path")));
    EXPECT_EQ(odd, text);
    EXPECT_EQ(0, at->getValueBase64(&text, idOf("config")));
    EXPECT_EQ(odd + "c", text);
    std::vector<std::string> defines;
    KRAMessageIteratorPtr define(at->newIterator());
    // Walks the define siblings in order until firstChild or nextSibling returns nonzero.
    for (int found = define->firstChild(idOf("define")); found == 0;
         found = define->nextSibling(idOf("define"))) {
        EXPECT_EQ(0, define->getValueBase64(&text, 0));
        defines.push_back(text);
    }
    EXPECT_EQ(element.defines, defines);
    KRAHTTPCTree back;
    // Reads the section and directive tree back from the insert element, so it must match what was
    // built.
    EXPECT_EQ(0, KRAHTTPCTreeParser::parseTree(back, at.get()));
    EXPECT_EQ(describe(tree), describe(back));
    replyTo(*state, 0, "data{httpc{ok,stamp=4}}");
    EXPECT_EQ(4, stamp);
    EXPECT_EQ("start ok finish", handler->joined());
}

TEST_F(HTTPCClientTest, AnswersOutsideATransaction)
{
    KRAHTTPCTree tree;
    addDirective(tree, "kept");
    int stamp = 1;
    answer("get", "stamp=4");
    // An answer without a tree still gives its stamp and leaves the tree as it was.
    EXPECT_EQ(0, httpc.get(info, &tree, &stamp, false));
    EXPECT_EQ(4, stamp);
    EXPECT_EQ("kept=", describe(tree));

    answer("get", "tree{section{" + nameValue("S", "v") + "}},stamp=5");
    EXPECT_EQ(0, httpc.get(info, &tree, &stamp, false));
    EXPECT_EQ(5, stamp);
    // The read section appears before the kept directive.
    EXPECT_EQ("S=v{},kept=", describe(tree));

    // A tree that cannot be read is broken even when the stamp came.
    answer("get", "tree{directive{value==v}},stamp=6");
    EXPECT_EQ(-1, httpc.get(info, &tree, &stamp, false));
    // The failed get did not write its stamp.
    EXPECT_EQ(5, stamp);

    answer("put", "ok");
    // Outside a transaction, put without a stamp fails, and an answer without ok fails even when
    // it carries a stamp.
    EXPECT_EQ(-1, httpc.put(info, &stamp));
    answer("put", "stamp=7");
    EXPECT_EQ(-1, httpc.put(info, &stamp));
    EXPECT_EQ(5, stamp); // ok is looked for first
}

TEST(HTTPCStampTest, ACounterBreaksOnlyTheLastAnswerWithoutStamp)
{
    struct Row {
        const char* name;
        std::vector<std::string> answers;
        std::vector<int> results;
        std::vector<int> stamps;
    } rows[] = {
        {"a stamp only in the third", {"ok", "ok", "ok,stamp=5"}, {0, 0, 0}, {-1, -1, 5}},
        {"no stamp at all", {"ok", "ok", "ok"}, {0, 0, -1}, {-1, -1, -1}},
        {"a stamp only in the first", {"ok,stamp=5", "ok", "ok"}, {0, 0, 0}, {5, -1, -1}},
        {"no ok", {"stamp=5", "ok", "ok"}, {-1, 0, 0}, {-1, -1, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* counter = new KRAHTTPCAgent::TransactionCmdCounter;
        std::vector<int> stamps(3, -1);
        std::vector<std::unique_ptr<KRAHTTPCOKParser>> parsers;
        for (int& stamp : stamps)
            parsers.emplace_back(new KRAHTTPCOKParser(stamp, counter));
        counter->destroy(); // the parsers hold it now
        // One count per parser that holds the counter.
        EXPECT_EQ(3, counter->count);
        for (size_t i = 0; i < parsers.size(); ++i) {
            EXPECT_EQ(row.results[i], parseAt("httpc", row.answers[i], std::move(*parsers[i])));
            // The count never drops below 0 while answers are parsed.
            EXPECT_GE(counter->count, 0);
        }
        // Parsing an answer again does not lower the count a second time.
        int count = counter->count;
        parseAt("httpc", "ok", std::move(*parsers[1]));
        EXPECT_EQ(count, counter->count);
        EXPECT_EQ(row.stamps, stamps);
    }
}

TEST_F(HTTPCClientTest, TransactionsCarryTheStampInSomeAnswers)
{
    int stamps[3] = {-1, -1, -1};
    // answer() wraps this into three httpc replies, one per put, and only the third holds a stamp.
    answer("put", "ok},httpc{ok},httpc{ok,stamp=5");
    ASSERT_EQ(0, httpc.beginTransaction());
    for (int& stamp : stamps)
        EXPECT_EQ(0, httpc.put(info, &stamp));
    // The puts wait for endTransaction, so the only packet sent so far is the fixture's restart.
    EXPECT_EQ(1u, sentCount());
    EXPECT_EQ(0, httpc.endTransaction(nullptr));
    EXPECT_EQ("data{httpc{put{veid=7,path,stamp=3}},httpc{put{veid=7,path,stamp=3}},"
              "httpc{put{veid=7,path,stamp=3}}}",
              lastSent().data);
    EXPECT_EQ(-1, stamps[0]);
    EXPECT_EQ(-1, stamps[1]);
    EXPECT_EQ(5, stamps[2]);

    answer("put", "ok},httpc{ok},httpc{ok");
    ASSERT_EQ(0, httpc.beginTransaction());
    for (int& stamp : stamps)
        EXPECT_EQ(0, httpc.put(info, &stamp));
    // None of the three answers has a stamp, so the last one breaks endTransaction, and stamps[2]
    // keeps 5.
    EXPECT_EQ(-1, httpc.endTransaction(nullptr));
    EXPECT_EQ(5, stamps[2]);
}

TEST_F(HTTPCClientTest, ASecondBeginDropsTheFirstCounter)
{
    int first = 0;
    int second = 0;
    ASSERT_EQ(0, httpc.beginTransaction());
    EXPECT_EQ(0, httpc.put(info, &first));
    // The open transaction holds one counter.
    EXPECT_EQ(1, liveCounters());
    ASSERT_EQ(0, httpc.beginTransaction());
    // The first command's parser still holds the first counter.
    EXPECT_EQ(2, liveCounters());
    EXPECT_EQ(0, httpc.put(info, &second));
    answer("put", "ok,stamp=1},httpc{ok,stamp=2");
    httpc.endTransaction(nullptr);
    // Ending the transaction releases every counter, the dropped one included.
    EXPECT_EQ(0, liveCounters());
}

TEST_F(HTTPCClientTest, RefusedCallsSendNothing)
{
    int stamp = 0;
    KRAHTTPCTree tree;
    KRAHTTPCTree tooDeep;
    // One level deeper than kMaxSectionDepth, which insert refuses.
    addChain(tooDeep, KRAHTTPCTree::kMaxSectionDepth + 1);
    KRAHTTPCValidate result;
    struct Row {
        const char* name;
        std::function<int()> call;
    } rows[] = {
        {"insert without stamp",
         [&] { return httpc.insert(info, tree, nullptr, false, KRAHTTPC::OnTop); }},
        {"insert of a tree too deep",
         [&] { return httpc.insert(info, tooDeep, &stamp, false, KRAHTTPC::OnTop); }},
        {"put without stamp", [&] { return httpc.put(info, nullptr); }},
        {"delete without stamp", [&] { return httpc.deleteElem(info, nullptr); }},
        {"get without stamp", [&] { return httpc.get(info, &tree, nullptr, false); }},
        {"get without tree", [&] { return httpc.get(info, nullptr, &stamp, false); }},
        {"get_version without version", [&] { return httpc.getVersion(7, nullptr, ""); }},
        {"validate without result", [&] { return httpc.validate(7, nullptr, ""); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        httpc.async(handler.get(), nullptr);
        // Each refused call returns -1 at once with code -6, and the handler sees start, error and
        // finish.
        EXPECT_EQ(-1, row.call());
        EXPECT_EQ(-6, httpc.getLastError().code);
        EXPECT_EQ("start error:-6:" + httpc.getLastError().message + " finish",
                  handler->joined());
        // The next call runs synchronously: no handler was left pending.
        answer("restart", "ok");
        EXPECT_EQ(0, httpc.restart(7, ""));
    }
    // Only the restarts reached the director: the fixture's one plus one per row.
    EXPECT_EQ(1 + sizeof(rows) / sizeof(rows[0]), sentCount());
    EXPECT_EQ("data{httpc{restart{veid=7}}}", lastSent().data);

    // Inside a transaction a refused call adds no command and no count:
    // the one answer without a stamp is the last one and breaks.
    ASSERT_EQ(0, httpc.beginTransaction());
    // The refused put inside the transaction adds no command to the packet.
    EXPECT_EQ(-1, httpc.put(info, nullptr));
    EXPECT_EQ(0, httpc.put(info, &stamp));
    answer("put", "ok");
    EXPECT_EQ(-1, httpc.endTransaction(nullptr));
    EXPECT_EQ("data{httpc{put{veid=7,path,stamp=3}}}", lastSent().data);
}

TEST_F(HTTPCClientTest, InsertSendsTheDeepestTreeWhole)
{
    KRAHTTPCTree tree;
    // Exactly kMaxSectionDepth levels is accepted and sent in full.
    addChain(tree, KRAHTTPCTree::kMaxSectionDepth);
    int stamp = 0;
    ASSERT_EQ(0, httpc.insert(info, tree, &stamp, false, KRAHTTPC::OnTop));
    EXPECT_EQ(9, stamp);
    std::string sent = lastSent().data;
    size_t sections = 0;
    for (size_t at = sent.find("section{"); at != std::string::npos;
         at = sent.find("section{", at + 1))
        ++sections;
    EXPECT_EQ(size_t(KRAHTTPCTree::kMaxSectionDepth), sections);
    // The deepest tree leaves the director's link open.
    EXPECT_FALSE(node->directorAt(0).linkClosed());
}

TEST_F(HTTPCClientTest, ErrorAnswersReachTheCaller)
{
    // The director's error code and message reach getLastError, and the call returns -1.
    node->script().set("httpc", "reload", DirectorAnswer::error(5, "x"));
    EXPECT_EQ(-1, httpc.reload(7, ""));
    EXPECT_EQ(5, httpc.getLastError().code);
    EXPECT_EQ("x", httpc.getLastError().message);
}
