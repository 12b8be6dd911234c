// Reply handling of a sent request: the order in which a reply is read, the
// request-level and per-command errors, parsers that keep a request open,
// aborts, cancellation, and sends against the fake director and a local node.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"

#include "common/ErrorMessage.h"
#include "connection/KRASyncConnection.h"
#include "lib/request/KRACancelContext.h"
#include "lib/request/KRALocalNode.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestStreamModeHandler.h"
#include "lib/request/KRATmpRequestContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace kralibtest;

namespace {

// Answers 1001 to its first `more` replies, then 0.
class CountingParser : public KRARequestComplexAnswer {
public:
    // calls points at a counter the test reads, so it can count every parse call.
    CountingParser(int more, int* calls) : m_more(more), m_calls(calls) {}
    int parse(KRARequestContext*, KRAMessageIterator*) override
    {
        // Post-increment: with more set to 1, the first call answers kMore and the second 0.
        return (*m_calls)++ < m_more ? kMore : 0;
    }

private:
    int m_more;
    int* m_calls;
};

// The texts the handler records for the errors -5 and -4, in its "error:code:message" form.
const std::string kBroken = "error:-5:Can't parse kragent message";
const std::string kDisconnect = "error:-4:Connection to kragent was closed";

} // namespace

TEST(ReplyHandlingTest, ScriptedRepliesDriveTheHandler)
{
    struct Row {
        const char* name;
        bool routed;
        int flags;
        std::vector<std::string> replies;
        // Rows cover these mappings: code 311 becomes -3 (cancelled) and 307 becomes -2 (timed
        // out); 312 becomes a disconnect on a direct request but keeps its code and text on a
        // routed one. Message text such as %s%n is passed through as it is. Flags of 2 accept an
        // unwrapped "data{ok}". Aborts with 128 and 129 give wrong credentials and a disconnect,
        // and a reply after the end adds no events.
        int abortCode; // applied after the replies when not 0
        std::string events;
    } rows[] = {
        {"progress then ok",
         false,
         0,
         {"data{progress{percent=5}}", "data{vem{ok}}"},
         0,
         "start progress: ok finish"},
        {"progress only",
         false,
         0,
         {"data{progress{percent=5}}"},
         1,
         "start progress: " + kDisconnect + " finish"},
        {"cancelled",
         false,
         0,
         {"data{error{code=311,message=c}}"},
         0,
         "start error:-3:The request was cancelled finish"},
        {"timed out remotely",
         false,
         0,
         {"data{error{code=307,message=t}}"},
         0,
         "start error:-2:The request was timeouted finish"},
        {"312 direct",
         false,
         0,
         {"data{error{code=312,message=gone}}"},
         0,
         "start " + kDisconnect + " finish"},
        {"312 routed",
         true,
         0,
         {"data{error{code=312,message=gone}}"},
         0,
         "start error:312:gone finish"},
        {"plain error",
         false,
         0,
         {"data{error{code=5,message=%s%n}}"},
         0,
         "start error:5:%s%n finish"},
        {"disconnect broadcast",
         false,
         0,
         {"data{system{broadcast{disconnected}}}"},
         0,
         "start " + kDisconnect + " finish"},
        {"command error",
         false,
         0,
         {"data{vem{error{code=7,message=no}}}"},
         0,
         "start error:7:no finish"},
        {"no data", false, 0, {"vem{ok}"}, 0, "start " + kBroken + " finish"},
        {"no operator element", false, 0, {"data{ok}"}, 0, "start " + kBroken + " finish"},
        {"no ok", false, 0, {"data{vem{ping}}"}, 0, "start " + kBroken + " finish"},
        {"unwrapped ok", false, 2, {"data{ok}"}, 0, "start ok finish"},
        {"abort 128", false, 0, {}, 128, "start error:2001:Wrong credentials finish"},
        {"abort 129", false, 0, {}, 129, "start " + kDisconnect + " finish"},
        {"reply after the end", false, 0, {"data{vem{ok}}", "data{vem{ok}}"}, 0, "start ok finish"},
    };
    for (const Row& row : rows) {
        // Each row has its own capture state, so handlerOf(0) is always that row's first packet.
        auto state = std::make_shared<CaptureState>();
        PingAgent agent(nullptr, "vem", row.flags);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        if (row.routed)
            agent.remote("peer", false);
        agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
        ASSERT_EQ(0, agent.ping()) << row.name;
        // The task handler the capture connection kept for the row's only packet; the replies are
        // fed straight into it.
        KRATaskHandler* context = state->handlerOf(0);
        ASSERT_TRUE(context);
        for (const std::string& reply : row.replies) {
            KRAMessage* message = TreeBuilder::packet(reply);
            ASSERT_TRUE(message) << reply;
            context->handle(message);
        }
        // A row whose replies do not end the request is ended here; "progress only" shows that
        // abort 1 is reported as a disconnect.
        if (row.abortCode)
            context->abort(row.abortCode);
        context->destroy();
        EXPECT_EQ(row.events, handler->joined()) << row.name;
    }
    // Every row's handler was released once its request ended.
    EXPECT_EQ(0, liveRecorders());
}

TEST(ReplyHandlingTest, ParserAnswering1001KeepsTheRequestOpen)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    int calls = 0;
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    KRAMessageIteratorPtr it(agent.beginCommand("ping"));
    ASSERT_EQ(0, agent.endCommandWithAnswer(new CountingParser(1, &calls)));
    replyTo(*state, 0, "data{vem{ok}}");
    EXPECT_EQ(1, calls);
    // The parser answered kMore, so the request is still open: no ok and no finish yet.
    EXPECT_EQ("start", handler->joined());
    replyTo(*state, 0, "data{vem{ok}}");
    EXPECT_EQ(2, calls);
    EXPECT_EQ("start ok finish", handler->joined());
}

// Flags of 2 accept an unwrapped ok only for a lone command; with two commands in one transaction,
// "data{ok}" cannot tell which one it answers, so it is reported as broken.
TEST(ReplyHandlingTest, UnwrappedReplyWithASecondCommandIsBroken)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr, "vem", 2);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.connect(new CaptureConnection(state));
    agent.beginTransaction();
    agent.ping();
    agent.async(handler.get(), nullptr);
    agent.ping();
    ASSERT_EQ(0, agent.endTransaction(handler.get()));
    replyTo(*state, 0, "data{ok}");
    EXPECT_EQ("start " + kBroken + " finish", handler->joined());
}

TEST(ReplyHandlingTest, ProcessedMessageAndConnectionOnlyWhileHandling)
{
    struct Peek : public RecordingHandler {
        void handleOk() override
        {
            // The handler gets a message of its own and destroys it; getConnection likewise hands
            // over a connection that the unique_ptr deletes.
            KRAMessage* reply = getProcessedMessage();
            seen = reply ? TreeBuilder::renderAt(reply, "data") : "(null)";
            if (reply)
                reply->destroy();
            std::unique_ptr<KRAConnection> connection(getConnection());
            hadConnection = connection != nullptr;
        }
        std::string seen;
        bool hadConnection = false;
    };
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    Ref<Peek> handler(new Peek);
    handler->copy();
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    ASSERT_EQ(0, agent.ping());
    // No message is being processed before a reply arrives.
    EXPECT_EQ(nullptr, handler->getProcessedMessage());
    replyTo(*state, 0, "data{vem{ok}}");
    EXPECT_EQ("data{vem{ok}}", handler->seen);
    EXPECT_TRUE(handler->hadConnection);
    EXPECT_EQ(nullptr, handler->getConnection()); // the connection went with the end
}

TEST(ReplyHandlingTest, CancelPostsTheCancelPacketAnd311EndsTheRequest)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    ASSERT_EQ(0, agent.ping());
    ASSERT_EQ(0, handler->cancel());
    ASSERT_EQ(2u, state->size());
    KRAMessage* cancel = state->packets[1].message;
    // The cancel packet has no target and no time set, carries the first packet's id under
    // system/cancel, and has an id of its own.
    EXPECT_EQ("", cancel->getTarget());
    long when = 0;
    // Fails only when a time can be read and it is nonzero.
    EXPECT_FALSE(cancel->getTime(&when) == 0 && when != 0);
    EXPECT_EQ("data{system{cancel{message_id=" + state->packets[0].id + "}}}",
              TreeBuilder::renderAt(cancel, "data"));
    EXPECT_NE(state->packets[0].id, state->packets[1].id);

    replyTo(*state, 1, "data{ok}"); // the cancel context ends itself
    EXPECT_EQ(nullptr, state->handlerOf(1));
    // The answer to the cancel packet does not end the request; the 311 reply to the request does,
    // as a cancellation.
    EXPECT_EQ("start", handler->joined());
    replyTo(*state, 0, "data{error{code=311,message=cancelled}}");
    EXPECT_EQ("start error:-3:The request was cancelled finish", handler->joined());
}

TEST(ReplyHandlingTest, CancelInRawModeClosesTheConnection)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    ASSERT_EQ(0, agent.ping());
    ASSERT_EQ(0, handler->getContext()->startRawMode());
    EXPECT_EQ(0, handler->cancel());
    // In raw mode no cancel packet can be sent, so cancel closes the connection instead.
    EXPECT_EQ(1, state->closes);
    EXPECT_EQ(1u, state->size()); // no cancel packet
    KRATaskHandler* context = state->handlerOf(0);
    context->abort(-1); // what the closed pipe does
    context->destroy();
    EXPECT_EQ("start " + kDisconnect + " finish", handler->joined());
}

TEST(ReplyHandlingTest, FailedPostReportsDisconnect)
{
    auto state = std::make_shared<CaptureState>();
    state->refusePost = true;
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    // A refused post still reports to the handler, as a disconnect between start and finish.
    EXPECT_EQ(-1, agent.ping());
    EXPECT_EQ("start " + kDisconnect + " finish", handler->joined());
}

TEST(ReplyHandlingTest, FakeDirectorAnswersSynchronousAndAsynchronousSends)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    // The director's script answers the vem ping with error 5; a synchronous ping fails, and
    // getLastError keeps the code and message as written.
    node->script().set("vem", "ping", DirectorAnswer::error(5, "bad %s"));
    PingAgent agent(node.get());
    EXPECT_EQ(-1, agent.ping());
    EXPECT_EQ(5, agent.getLastError().code);
    EXPECT_EQ("bad %s", agent.getLastError().message);

    node->script().set(
        "vem", "ping",
        DirectorAnswer::reply("data{vem{ok}}").withProgress("data{progress{percent=5}}"));
    EXPECT_EQ(0, agent.ping());
    EXPECT_EQ(0, agent.getLastError().code);

    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    KRATaskId id;
    agent.async(handler.get(), &id);
    EXPECT_EQ(0, agent.ping());
    EXPECT_FALSE(id.getMessageId().empty());
    // Four events: start, progress, ok and finish; the task id was filled with the sent message's
    // id.
    ASSERT_TRUE(eventually([&] { return handler->events().size() == 4; }));
    EXPECT_EQ("start progress: ok finish", handler->joined());
}

TEST(ReplyHandlingTest, AsynchronousTimeoutAndSlidingTimeout)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(node.get());
    Ref<RecordingHandler> plain(new RecordingHandler);
    plain->copy();
    // A fixed one-second timeout on the first request, and a two-second sliding one on the second
    // that starts over with each progress reply.
    agent.connect(new CaptureConnection(state))->timeout(1, false)->async(plain.get(), nullptr);
    ASSERT_EQ(0, agent.ping());
    Ref<RecordingHandler> sliding(new RecordingHandler);
    sliding->copy();
    agent.connect(new CaptureConnection(state))->timeout(2, true)->async(sliding.get(), nullptr);
    ASSERT_EQ(0, agent.ping());
    // Progress every half second keeps the sliding request alive past 2 s.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        replyTo(*state, 1, "data{progress{percent=5}}");
    }
    // After about three seconds, the plain request, which got no reply, has timed out.
    EXPECT_EQ("start error:-2:The request was timeouted finish", plain->joined());
    EXPECT_EQ(0u, sliding->joined().find("start progress:"));
    // Each progress came 500 ms after the one before, well inside two seconds, so the sliding
    // request is still open.
    EXPECT_EQ(std::string::npos, sliding->joined().find("finish"));
    // With no more progress, the sliding request times out too.
    ASSERT_TRUE(eventually([&] { return sliding->joined().find("finish") != std::string::npos; }));
    EXPECT_NE(std::string::npos, sliding->joined().find("error:-2:"));
}

TEST(ReplyHandlingTest, LocalNodeOffersNoConnection)
{
    Ref<KRALocalNode> node(new KRALocalNode("local"));
    PingAgent agent(node.get());
    EXPECT_EQ(-1, agent.ping());
    // The local node lends no connection, so ping fails without setting an error code; the reason
    // is in the error message instead.
    EXPECT_EQ(0, agent.getLastError().code);
    EXPECT_STREQ("node 'local' lends no connection to send a request on", getErrorMessage());
    PingAgent nowhere(nullptr);
    EXPECT_EQ(-1, nowhere.ping());
    EXPECT_STREQ("the request has no node to be sent to", getErrorMessage());
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.async(handler.get(), nullptr);
    EXPECT_EQ(-1, agent.ping());
    // An asynchronous request that cannot be sent still reports start, a disconnect and finish to
    // its handler.
    EXPECT_EQ("start " + kDisconnect + " finish", handler->joined());
}

TEST(ReplyHandlingTest, ManyRequestsWithRandomOutcomesReleaseEveryHandler)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(node.get());
    const int count = 10000;
    std::vector<int> outcome(count);
    // A fixed seed repeats the same outcomes on every run. Outcomes 0 to 2 get a reply (ok, an
    // error, a reply without ok), 3 gets a one-second timeout and no reply, and 4 is aborted.
    srand(14);
    for (int i = 0; i < count; ++i) {
        // Each handler is created without a Ref; only the end of its request can release it, so
        // liveRecorders falls to 0 only when every request has ended.
        RecordingHandler* handler = new RecordingHandler;
        outcome[i] = rand() % 5;
        agent.connect(new CaptureConnection(state));
        if (outcome[i] == 3)
            agent.timeout(1, false);
        agent.async(handler, nullptr);
        ASSERT_EQ(0, agent.ping());
    }
    const char* replies[] = {"data{vem{ok}}", "data{error{code=5,message=x}}", "data{vem{ping}}"};
    for (int i = 0; i < count; ++i) {
        if (outcome[i] < 3) {
            replyTo(*state, i, replies[outcome[i]]);
        } else if (outcome[i] == 4) {
            KRATaskHandler* context = state->handlerOf(i);
            context->abort(-1);
            context->destroy();
        }
    }
    // The longer wait covers the outcome-3 requests, which end only by timing out.
    ASSERT_TRUE(eventually([&] { return liveRecorders() == 0; }, 10000));
}

TEST(ReplyHandlingTest, ProgressReportIsReadWhole)
{
    KRAMessage* reply = TreeBuilder::packet("data{progress{id=p1,op=copy,percent=40,status=2}}");
    ASSERT_TRUE(reply);
    KRAMessageIteratorPtr it(reply->newIterator());
    ASSERT_EQ(0, it->seek("data/progress"));
    // The message is written base64-encoded and holds % sequences, to show the text comes back
    // verbatim.
    ASSERT_EQ(0, it->putValueBase64(std::string("50% %n done"), std::string("message")));
    IDRangeArray ves;
    ves.insert(101);
    ves.insert(102);
    ASSERT_EQ(0, it->putVEList(ves, false));
    KRARequestProgressData data;
    data.time = 9;
    // parseProgress reads id, op, percent, status, the decoded message and the VE list into data.
    EXPECT_EQ(0, KRARequest::parseProgress(it.get(), &data));
    EXPECT_EQ("p1", data.id);
    EXPECT_EQ("copy", data.op);
    EXPECT_EQ("50% %n done", data.message);
    EXPECT_EQ(40, data.percent);
    EXPECT_EQ(2, data.status);
    EXPECT_EQ(9, data.time); // absent: left alone
    EXPECT_TRUE(data.veids.contain(101, 102));
    it.reset();
    reply->destroy();
}

TEST(ReplyHandlingTest, SynchronousPostThatFailsRecordsTheError)
{
    // Never connected: every post is refused.
    struct Offline : public KRASyncConnection {
        KRAConnection* copy() const override { return new Offline; }
        int subscribe(const std::string&) override { return -1; }
        int unsubscribe(const std::string&) override { return -1; }
        int send(KRAMessage*, KRATaskId&) override { return -1; }
        int waitData() override { return -1; }
    };
    PingAgent agent(nullptr);
    agent.connect(new Offline);
    EXPECT_EQ(-1, agent.ping());
    // A refused send leaves code -1 and the message "post failed\n" as the agent's last error.
    EXPECT_EQ(-1, agent.getLastError().code);
    EXPECT_EQ("post failed\n", agent.getLastError().message);
}
