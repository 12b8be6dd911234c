// Request options through the interface: the remote implementation writes
// the calling thread's options of its own proxy, the local twin ignores
// every option; the monitor hooks; raw byte streams of a request.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"

#include "lib/request/KRAMonitorHooks.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "lib/request/KRATmpRequestContext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kralibtest;

namespace {

// A local implementation of the ping interface.
class PingLocal : public KRARequestModificatorDummy<PingInterface>, public virtual PingInterface {
public:
    // The test expects the chained options on the local twin to return this object, and this is
    // the pointer getThis yields.
    PingInterface* getThis() override { return this; }
    // Answers 0 at once: the local twin builds no request and calls no handler.
    int ping() override { return 0; }
};

// Every option once, through the interface, in the interface's slot order.
PingInterface* chainAll(KRARequestModificator<PingInterface>* options, KRARequestHandler* handler,
                        KRATaskId* id, KRAConnection* connection)
{
    // The results of the first seven calls are dropped; only the pointer returned by log reaches
    // the caller, and the tests compare it with the object the options were called on.
    options->async(handler, id);
    // The test reads 9 and true back as timeout and slidingTimeout.
    options->timeout(9, true);
    // The test reads "peer" and true back as remote and relay.
    options->remote("peer", true);
    options->priority(3);
    options->exclusive();
    // The test reads the connection pointer back unchanged from the context's connection field.
    options->connect(connection);
    options->progress(false);
    return options->log(true);
}

} // namespace

TEST(ModifierTest, EveryOptionThroughTheInterface)
{
    // The capture connections below are built on this state; this test sends nothing over them.
    auto state = std::make_shared<CaptureState>();
    // With no node, the options only fill the agent's temporary request context, which is read
    // back field by field below.
    PingAgent agent(nullptr);
    KRATaskId id;
    Ref<RecordingHandler> handler(new RecordingHandler);
    CaptureConnection* connection = new CaptureConnection(state);
    // The pointer returned by the last option, log, must be the agent itself.
    EXPECT_EQ(&agent, chainAll(&agent, handler.get(), &id, connection));
    // Each field checked below matches one argument passed to chainAll.
    KRATmpRequestContext* options = agent.getTmpRequestContext();
    EXPECT_EQ(handler.get(), options->handler);
    EXPECT_EQ(&id, options->taskIdOut);
    EXPECT_EQ(9, options->timeout);
    EXPECT_TRUE(options->slidingTimeout);
    EXPECT_EQ("peer", options->remote);
    EXPECT_TRUE(options->relay);
    EXPECT_EQ(3, options->priority);
    EXPECT_TRUE(options->exclusive);
    EXPECT_EQ(connection, options->connection);
    EXPECT_FALSE(options->progress);
    EXPECT_TRUE(options->log);
    options->handler = nullptr; // never sent: the test keeps its handler

    PingLocal local;
    Ref<RecordingHandler> ignored(new RecordingHandler);
    // Held by a unique_ptr because the local twin is expected to ignore the connection, so the
    // test frees it itself.
    std::unique_ptr<KRAConnection> unused(new CaptureConnection(state));
    KRARequestModificator<PingInterface>* asInterface = &local;
    EXPECT_EQ(&local, chainAll(asInterface, ignored.get(), &id, unused.get()));
    // Transactions on the local twin report 0 for both begin and end.
    EXPECT_EQ(0, asInterface->beginTransaction());
    EXPECT_EQ(0, asInterface->endTransaction(ignored.get()));
    EXPECT_EQ(0, local.ping());
    // An empty record shows the handler passed to the twin got no event from the options, the
    // transaction or the ping.
    EXPECT_EQ("", ignored->joined());
}

TEST(ModifierTest, LastOptionWinsAndProxiesKeepTheirOwn)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    PingAgent first(node.get());
    PingAgent second(node.get());
    // Repeated options overwrite each other: timeout 1 then 5 leaves 5, and priority 2 then 7
    // leaves 7.
    first.timeout(1, false)->timeout(5, false)->priority(2)->priority(7);
    EXPECT_EQ(5, first.getTmpRequestContext()->timeout);
    EXPECT_EQ(7, first.getTmpRequestContext()->priority);
    // Options belong to one proxy: the second agent on the same node still reads the defaults of
    // 0.
    EXPECT_EQ(0, second.getTmpRequestContext()->timeout);
    EXPECT_EQ(0, second.getTmpRequestContext()->priority);

    // Synchronous: the time-out does not apply, the answer after 2 s counts.
    // The send consumed the options: the next command starts from defaults.
    node->script().set("vem", "ping", DirectorAnswer::reply("data{vem{ok}}").after(2000));
    // A 1 s time-out is set while the scripted reply comes after 2000 ms, yet ping must still
    // return 0.
    first.timeout(1, false);
    EXPECT_EQ(0, first.ping());
    // Reading 0 here shows the options were cleared by the send.
    EXPECT_EQ(0, first.getTmpRequestContext()->timeout);
}

namespace {

// What the monitor hooks saw.
struct MonitorSeen {
    // A function-local static, so the vector exists before the first hook call; HooksInstalled
    // empties it when it goes out of scope.
    static std::vector<KRARequestHandler*>& records()
    {
        static std::vector<KRARequestHandler*> seen;
        return seen;
    }
};

// Exists only so the dynamic_cast in the installed hook can tell monitor handlers from plain
// RecordingHandlers.
class MonitorHandler : public RecordingHandler {};

// Puts the hooks back as they were when the test ends.
struct HooksInstalled {
    // The whole table is copied before two entries are overwritten, so the destructor restores
    // every entry.
    HooksInstalled() : saved(KRAMonitorHooks::table())
    {
        // A handler counts as a monitor handler only when it is a MonitorHandler.
        KRAMonitorHooks::table().isMonitorHandler = [](KRARequestHandler* handler) {
            return dynamic_cast<MonitorHandler*>(handler) != nullptr;
        };
        // Each delivered record is logged by handler pointer; the data itself is not looked at.
        KRAMonitorHooks::table().processData = [](KRARequestHandler* handler,
                                                  const KRAMonitorData&) {
            MonitorSeen::records().push_back(handler);
        };
    }
    ~HooksInstalled()
    {
        // Assigning the saved copy puts both hooks back, and clearing the records lets the next
        // use start from an empty list.
        KRAMonitorHooks::table() = saved;
        MonitorSeen::records().clear();
    }
    KRAMonitorHooks saved;
};

// Hands one data record to the context, then accepts the reply.
class RecordParser : public KRARequestComplexAnswer {
public:
    // Sends one record through the context, then returns 0 to accept the reply.
    int parse(KRARequestContext* context, KRAMessageIterator*) override
    {
        int placeholder = 0;
        context->sendData(*reinterpret_cast<const KRAMonitorData*>(&placeholder));
        return 0;
    }
};

// Sends one ping with a record parser and the given handler; the reply ok.
void sendWithRecord(KRARequestHandler* handler)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    // The command goes over a capture connection, asynchronously to the given handler, with no
    // task id asked back.
    agent.connect(new CaptureConnection(state))->async(handler, nullptr);
    // The iterator is held while the command is built; endCommandWithAnswer sends it with the
    // parser attached.
    KRAMessageIteratorPtr it(agent.beginCommand("ping"));
    ASSERT_EQ(0, agent.endCommandWithAnswer(new RecordParser));
    // Delivering the ok reply runs RecordParser::parse, which is where sendData reaches the hooks.
    replyTo(*state, 0, "data{vem{ok}}");
}

} // namespace

TEST(ModifierTest, SendDataReachesOnlyMonitorHandlers)
{
    // A null handler is never a monitor handler.
    EXPECT_FALSE(isMonitorHandler(nullptr));
    {
        // Empty table: no handler is a monitor handler, records are dropped.
        Ref<MonitorHandler> handler(new MonitorHandler);
        handler->copy();
        sendWithRecord(handler.get());
        // The handler still sees start, ok and finish, so the dropped record does not disturb the
        // reply.
        EXPECT_EQ("start ok finish", handler->joined());
        EXPECT_TRUE(MonitorSeen::records().empty());
    }
    // From here on the test hooks stay installed until the test returns.
    HooksInstalled hooks;
    Ref<MonitorHandler> monitor(new MonitorHandler);
    monitor->copy();
    Ref<RecordingHandler> plain(new RecordingHandler);
    plain->copy();
    // For a plain RecordingHandler the dynamic_cast fails, so processData is not called.
    sendWithRecord(plain.get());
    EXPECT_TRUE(MonitorSeen::records().empty());
    sendWithRecord(monitor.get());
    // ASSERT stops the test before the index below when the count is not exactly one.
    ASSERT_EQ(1u, MonitorSeen::records().size());
    EXPECT_EQ(monitor.get(), MonitorSeen::records()[0]);
}

namespace {

// Writes `total` bytes in raw mode and reads them back in pieces.
class StreamParser : public KRARequestComplexAnswer {
public:
    explicit StreamParser(int total) : m_total(total) {}
    // Returning kMore keeps the request open for the raw stream.
    int parse(KRARequestContext*, KRAMessageIterator*) override { return kMore; }
    // Counts its calls; the test expects exactly one, made when the context's write finishes.
    int writeFinished(KRARequestContext*) override
    {
        ++writes;
        return 0;
    }
    // Each piece is taken whole; kMore is returned until read reaches m_total, then 0. With
    // m_total 1048576 and 65536-byte pieces, the 16th call returns 0.
    int readFinished(KRARequestContext*, char*, int len, int* used) override
    {
        *used = len;
        read += len;
        return read < m_total ? kMore : 0;
    }
    int writes = 0;
    int read = 0;

private:
    int m_total;
};

} // namespace

TEST(ModifierTest, RawStreamEndsWithOkAndFinish)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    KRAMessageIteratorPtr it(agent.beginCommand("ping"));
    // 1 MiB, fed below in 64 KiB pieces, which takes 16 calls.
    const int total = 1 << 20;
    StreamParser* parser = new StreamParser(total);
    ASSERT_EQ(0, agent.endCommandWithAnswer(parser));
    KRARequestContext* context = handler->getContext();
    // Raw mode is started, but the state stays kSent until the write is reported finished.
    ASSERT_EQ(0, context->startRawMode());
    EXPECT_EQ(KRARequestContext::kSent, context->getState());
    // Finishing the write moves the context to kRawStarted and calls the parser's writeFinished
    // once.
    context->writeFinished();
    EXPECT_EQ(KRARequestContext::kRawStarted, context->getState());
    EXPECT_EQ(1, parser->writes);
    std::vector<char> chunk(64 * 1024, 'x');
    bool ended = false;
    int used = 0;
    // The loop stops after total bytes or as soon as readFinished reports the end; here both
    // happen on the 16th piece.
    for (int sent = 0; sent < total && !ended; sent += int(chunk.size()))
        ended = context->readFinished(chunk.data(), int(chunk.size()), &used);
    EXPECT_TRUE(ended);
    // The last piece was consumed whole.
    EXPECT_EQ(int(chunk.size()), used);
    // Once the parser returns 0, the handler gets ok and then finish.
    EXPECT_EQ("start ok finish", handler->joined());
}

TEST(ModifierTest, RawDataForAParserThatAskedForNoneIsBroken)
{
    // Waits in parse and overrides nothing else, so raw data reaches the default readFinished.
    struct Waiting : public KRARequestComplexAnswer {
        int parse(KRARequestContext*, KRAMessageIterator*) override { return kMore; }
    };
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    KRAMessageIteratorPtr it(agent.beginCommand("ping"));
    ASSERT_EQ(0, agent.endCommandWithAnswer(new Waiting));
    char data[4] = {1, 2, 3, 4};
    int used = 0;
    // Raw data sent without raw mode started ends the request at once.
    EXPECT_TRUE(handler->getContext()->readFinished(data, 4, &used));
    // The request ends with error -5 and its message before finish.
    EXPECT_EQ("start error:-5:Can't parse kragent message finish", handler->joined());
}
