// The request builder: packet shapes by flags, transactions, routing with
// dst, the per-thread options and the refusal with -6.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"

#include "lib/request/KRARequest.h"
#include "lib/request/KRATmpRequestContext.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace kralibtest;

namespace {

// The packet a command would send, without sending it.
std::string built(KRARequest& request, const char* command, int flags, const char* target = nullptr)
{
    // beginCommand builds the packet in the calling thread's context; the iterator pointer only
    // has to live for this call.
    KRAMessageIteratorPtr it(request.beginCommand(command, flags, target));
    KRAMessage* packet = request.getTmpRequestContext()->packet;
    // Returns "(none)" when either the iterator or the packet is null, so a refused command shows
    // up as its own shape.
    if (!it || !packet)
        return "(none)";
    // renderAt gives an empty string when the section is missing, so flags 1 produce "target=vem "
    // with a trailing space.
    std::string shape =
        "target=" + packet->getTarget() + " " + TreeBuilder::renderAt(packet, "data");
    std::string dst = TreeBuilder::renderAt(packet, "dst");
    // dst is appended only when the packet has one, as with a named node, which gives "...
    // dst{host=node-1}".
    return dst.empty() ? shape : shape + " " + dst;
}

} // namespace

TEST(RequestBuilderTest, PacketShapeFollowsTheFlags)
{
    // From the table: bit 1 leaves no data section, bit 4 empties the target, and bits 2 and 8
    // leave the shape alone; 7 = 1|2|4 therefore gives "target= ".
    struct Row {
        int flags;
        const char* shape;
    } rows[] = {
        {0, "target=vem data{vem{ping}}"},
        {1, "target=vem "},
        {2, "target=vem data{vem{ping}}"},
        {3, "target=vem "},
        {4, "target= data{vem{ping}}"},
        {6, "target= data{vem{ping}}"},
        {7, "target= "},
        {8, "target=vem data{vem{ping}}"},
    };
    for (const Row& row : rows) {
        KRARequest request(nullptr, "vem");
        EXPECT_EQ(row.shape, built(request, "ping", row.flags)) << row.flags;
        KRATmpRequestContext* options = request.getTmpRequestContext();
        // The context keeps the flags exactly as they were passed, because with a null node no
        // routing bit is added.
        EXPECT_EQ(row.flags, options->flags) << row.flags;
        long when = 0;
        // getTime returns 0 on success and must have stamped a positive time while the command was
        // built.
        EXPECT_EQ(0, options->packet->getTime(&when));
        EXPECT_GT(when, 0);
    }
}

TEST(RequestBuilderTest, HeaderAttributesAreWrittenAtTheSend)
{
    struct Row {
        bool progress;
        bool log;
        int priority;
    } rows[] = {{true, false, 0}, {false, true, 3}};
    for (const Row& row : rows) {
        auto state = std::make_shared<CaptureState>();
        PingAgent agent(nullptr);
        // Ref holds one reference and copy() adds another for the request; liveRecorders()
        // reaching 0 after the loop checks that nothing is left over.
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        PingInterface* self = agent.connect(new CaptureConnection(state))
                                  ->progress(row.progress)
                                  ->log(row.log)
                                  ->priority(row.priority)
                                  ->timeout(30, false)
                                  ->async(handler.get(), nullptr);
        // Each setter returns the agent itself, which is what lets the calls be chained.
        EXPECT_EQ(&agent, self);
        ASSERT_EQ(0, agent.ping());
        ASSERT_EQ(1u, state->size());
        KRAMessage* packet = state->packets[0].message;
        int value = 0;
        // An attribute counts as present only when its getter returns 0 and reports 1; a priority
        // of 0 must be absent.
        EXPECT_EQ(row.progress, packet->getProgress(&value) == 0 && value == 1);
        EXPECT_EQ(row.log, packet->getLog(&value) == 0 && value == 1);
        EXPECT_EQ(row.priority != 0, packet->getPriority(&value) == 0 && value == row.priority);
        // The time-out is the client's own timer, never an attribute.
        EXPECT_FALSE(packet->getTimeout(&value) == 0 && value != 0);
        // The reply to the single captured packet drives the handler through start, ok and finish.
        replyTo(*state, 0, "data{vem{ok}}");
        EXPECT_EQ("start ok finish", handler->joined());
    }
    EXPECT_EQ(0, liveRecorders());
}

TEST(RequestBuilderTest, TransactionQueuesCommandsIntoOnePacket)
{
    struct Row {
        const char* reply;
        const char* events;
    } rows[] = {
        {"data{vem{ok},vem{ok},vem{ok}}", "start ok finish"},
        // The handler belongs to the third command, which got no answer.
        {"data{vem{ok},vem{ok}}", "start error:-5:Can't parse kragent message finish"},
        {"data{vem{ok},vem{ok},vem{ok},vem{ok}}",
         "start ok error:-5:Can't parse kragent message finish"},
    };
    for (const Row& row : rows) {
        auto state = std::make_shared<CaptureState>();
        PingAgent agent(nullptr);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        agent.connect(new CaptureConnection(state));
        EXPECT_EQ(0, agent.beginTransaction());
        EXPECT_EQ(0, agent.ping());
        EXPECT_EQ(0, agent.ping());
        // async is set after two pings, so the handler attaches only to the third command.
        agent.async(handler.get(), nullptr);
        EXPECT_EQ(0, agent.ping());
        EXPECT_EQ(0u, state->size()); // nothing goes before the end
        // All three queued commands sit side by side in the one data section.
        EXPECT_EQ("data{vem{ping},vem{ping},vem{ping}}",
                  TreeBuilder::renderAt(agent.getTmpRequestContext()->packet, "data"));
        // Only endTransaction sends, and it sends exactly one packet.
        ASSERT_EQ(0, agent.endTransaction(handler.get()));
        ASSERT_EQ(1u, state->size());
        replyTo(*state, 0, row.reply);
        EXPECT_EQ(row.events, handler->joined()) << row.reply;
    }
    EXPECT_EQ(0, liveRecorders());
}

TEST(RequestBuilderTest, RoutingAddsDstAndTheRoutedFlag)
{
    Ref<TestHWNode> named(new TestHWNode("node-1"));
    Ref<TestHWNode> unnamed(new TestHWNode(""));
    {
        KRARequest request(named.get(), "vem");
        EXPECT_EQ("target=vem data{vem{ping}} dst{host=node-1}", built(request, "ping", 0));
        // The builder adds 0x10 to the 0 it was given because the node has a name; the unnamed
        // node below leaves the flags at 0.
        EXPECT_EQ(0x10, request.getTmpRequestContext()->flags);
    }
    {
        KRARequest request(unnamed.get(), "vem");
        EXPECT_EQ("target=vem data{vem{ping}}", built(request, "ping", 0));
        EXPECT_EQ(0, request.getTmpRequestContext()->flags);
    }
    {
        // The remote name is taken by the first command only.
        PingAgent agent(unnamed.get());
        // With false the name becomes dst host and the target stays "vem".
        agent.remote("peer", false);
        EXPECT_EQ("target=vem data{vem{ping}} dst{host=peer}", built(agent, "ping", 0));
        EXPECT_EQ("target=vem data{vem{ping}}", built(agent, "ping", 0));
    }
    {
        // A relay becomes the target; the operator goes into dst.
        PingAgent agent(unnamed.get());
        agent.remote("relay1", true);
        EXPECT_EQ("target=relay1 data{vem{ping}} dst{target=vem}", built(agent, "ping", 0));
        EXPECT_EQ("target=vem data{vem{ping}}", built(agent, "ping", 0));
    }
}

TEST(RequestBuilderTest, EachThreadHasItsOwnOptions)
{
    PingAgent agent(nullptr);
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    int seen[2] = {-1, -1};
    // Each thread sets its own timeout, then waits until both have set theirs before reading, so
    // one shared context would show the same value in both.
    auto body = [&](int index, int seconds) {
        agent.timeout(seconds, false);
        std::unique_lock<std::mutex> guard(lock);
        ++ready;
        changed.notify_all();
        changed.wait(guard, [&] { return ready == 2; });
        seen[index] = agent.getTmpRequestContext()->timeout;
    };
    std::thread first(body, 0, 1);
    std::thread second(body, 1, 5);
    first.join();
    second.join();
    EXPECT_EQ(1, seen[0]);
    EXPECT_EQ(5, seen[1]);
}

TEST(RequestBuilderTest, NewThreadNeverInheritsOptionsOfAnEndedOne)
{
    PingAgent agent(nullptr);
    pthread_t left = 0;
    std::thread([&] {
        left = pthread_self();
        // This thread sets the options and ends without sending anything.
        agent.timeout(7, true)->priority(4);
    }).join();
    bool repeated = false;
    // Retries until a new thread gets the same pthread_t as the ended one, the case where leftover
    // options could be found again; the zero checks must hold on every attempt.
    for (int attempt = 0; attempt < 1000 && !repeated; ++attempt) {
        int timeout = -1;
        int priority = -1;
        std::thread([&] {
            repeated = pthread_equal(pthread_self(), left);
            KRATmpRequestContext* options = agent.getTmpRequestContext();
            timeout = options->timeout;
            priority = options->priority;
        }).join();
        EXPECT_EQ(0, timeout);
        EXPECT_EQ(0, priority);
    }
    EXPECT_TRUE(repeated) << "no pthread_t value repeated; the check above ran on fresh values";
}

TEST(RequestBuilderTest, InvalidParamsReportsToAPendingHandler)
{
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.async(handler.get(), nullptr);
    // With a pending handler the refusal returns -6, tells the handler start, error and finish,
    // then clears the handler and still records the last error.
    EXPECT_EQ(-6, agent.setInvalidParamsErr());
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    EXPECT_EQ(nullptr, agent.getTmpRequestContext()->handler);
    EXPECT_EQ(-6, agent.getLastError().code);

    PingAgent quiet(nullptr);
    // Without a handler only the last error is set, with the same text.
    EXPECT_EQ(-6, quiet.setInvalidParamsErr());
    EXPECT_EQ("Invalid parameters was specified", std::string(quiet.getLastErrorStr()));
}

TEST(RequestBuilderTest, CopiedOptionsLeaveTheCommandStateAndMoveTheConnection)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent from(nullptr);
    PingAgent to(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    KRATaskId id;
    // Handed to from by connect; after the copy it belongs to to alone.
    CaptureConnection* connection = new CaptureConnection(state);
    from.async(handler.get(), &id)
        ->timeout(4, true)
        ->priority(2)
        ->exclusive()
        ->remote("peer", true)
        ->connect(connection)
        ->progress(false)
        ->log(true);
    // to starts a command before the copy, to show that its packet and target survive
    // copyTmpRequestContext.
    KRAMessageIteratorPtr it(to.beginCommand("ping"));
    KRAMessage* packet = to.getTmpRequestContext()->packet;
    to.copyTmpRequestContext(&from);

    KRATmpRequestContext* copied = to.getTmpRequestContext();
    KRATmpRequestContext* source = from.getTmpRequestContext();
    EXPECT_EQ(handler.get(), copied->handler);
    // The address of id is copied and not its contents.
    EXPECT_EQ(&id, copied->taskIdOut);
    EXPECT_EQ(4, copied->timeout);
    EXPECT_TRUE(copied->slidingTimeout);
    EXPECT_EQ(2, copied->priority);
    EXPECT_TRUE(copied->exclusive);
    EXPECT_EQ("peer", copied->remote);
    EXPECT_TRUE(copied->relay);
    EXPECT_FALSE(copied->progress);
    EXPECT_TRUE(copied->log);
    // One owner for the connection; the command being built stays as it was.
    EXPECT_EQ(connection, copied->connection);
    EXPECT_EQ(nullptr, source->connection);
    EXPECT_EQ(packet, copied->packet);
    EXPECT_EQ("vem", std::string(copied->target));
    // Taking empties the field.
    EXPECT_EQ("peer", copied->getTmpRemote());
    EXPECT_EQ("", copied->remote);
    EXPECT_EQ(handler.get(), copied->getTmpHandler());
    EXPECT_EQ(nullptr, copied->handler);
    source->handler = nullptr; // neither request sends: the test keeps its handler
}
