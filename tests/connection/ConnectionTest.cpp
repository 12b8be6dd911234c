// Asynchronous and synchronous connections over a pipe served by a loop
// thread, against a small fake director on the other end of a socket pair.
#include "PipeTestSupport.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRAPipeSyncConnection.h"
#include "connection/KRASyncConnection.h"
#include "connection/KRASyncPrivate.h"

#include <gtest/gtest.h>

#include <set>

using namespace pipetest;

namespace {

// The pipe type under test: a KRAIOPipe served by an event loop.
typedef KRAEventLoopPipe<KRAIOPipe> LoopPipe;

// Counts the pipes that were really destroyed.
std::atomic<int> pipesDestroyed{0};
// Its destructor counts into pipesDestroyed, so a test can see when the last reference to the pipe
// went.
class CountedPipe : public LoopPipe {
public:
    ~CountedPipe() override { ++pipesDestroyed; }
};

// Exposes the held-message count of a synchronous connection.
class InspectableSync : public KRAPipeSyncConnection {
public:
    explicit InspectableSync(KRAPipe* pipe) : KRAPipeSyncConnection(pipe) {}
    // The number of received messages the connection holds for callers that have not collected
    // them.
    size_t held() { return getPrivate()->heldCount(); }
};

bool isProgress(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    // seekPresence returns 0 when the message has a data/progress entry.
    return cursor->seekPresence("data/progress") == 0;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop = new KRAEventLoop("connections");
        int local = -1;
        // createPipes gives a connected pair of descriptors: local serves the pipe under test for
        // both reading and writing, peerFd serves the director that the test thread reads and
        // writes directly.
        ASSERT_EQ(0, KRAIOPipe::createPipes(local, peerFd, true));
        pipe = new CountedPipe;
        pipe->attach(local, local);
        pipe->setMessageType(true);
        ASSERT_EQ(0, pipe->initialize(loop));
        director.reset(new RecordingPipe);
        director->attach(peerFd, peerFd);
        director->setMessageType(true);
        // The loop thread starts only after the pipe is initialized on the loop.
        ASSERT_EQ(0, loop->startLoopThread());
    }
    void TearDown() override
    {
        // The loop thread stops first so the pipe is not closed while the loop may still be
        // serving it.
        loop->stopLoopThread();
        // pipe is null when a test has already given up its reference.
        if (pipe) {
            pipe->close(0);  // the loop's registration
            pipe->destroy(); // the test's own reference
        }
        // Resetting the director also closes the peer's end.
        director.reset();
        loop->destroy();
    }

    // Reads the next message at the director; its id (and null message out
    // when the caller does not want it).
    std::string receive(bool* isSubscribe = nullptr)
    {
        KRAMessage* message = nullptr;
        EXPECT_EQ(0, director->readMessage(message));
        // A failed read gives an empty id, which the peer thread of
        // EightCallersWithBroadcastsInterleaved takes as the end.
        if (!message)
            return std::string();
        std::string id = messageId(message);
        if (isSubscribe) {
            KRAMessageIteratorPtr cursor(message->newIterator());
            *isSubscribe = cursor->seekPresence("data/system/subscribe") == 0;
        }
        message->destroy();
        return id;
    }
    void send(KRAMessage* message) { ASSERT_EQ(0, director->writeMessage(message)); }
    void reply(const std::string& id)
    {
        send(makeMessage(KRA_PROTOCOL_VERSION, id, {"data", "ok"}));
    }

    KRAEventLoop* loop = nullptr;
    int peerFd = -1;
    CountedPipe* pipe = nullptr;
    Ref<RecordingPipe> director;
};

} // namespace

TEST_F(ConnectionTest, AsynchronousRequestAndReply)
{
    KRAAsyncConnection connection(pipe);
    Ref<RecordingHandler> handler(new RecordingHandler);
    KRATaskId id;
    // post fills id with the message id the request goes out with.
    ASSERT_EQ(0, connection.post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), id));
    EXPECT_FALSE(id.getMessageId().empty());
    EXPECT_EQ(id.getMessageId(), receive());
    reply(id.getMessageId());
    ASSERT_TRUE(eventually([&] { return handler->handled.load() == 1; }));
    // Forgetting a known request returns 0 and passes the code 5 to the handler's abort;
    // forgetting it again fails because it is no longer registered.
    EXPECT_EQ(0, connection.forgetMsg(id, 5));
    EXPECT_EQ(5, handler->lastAbort.load());
    EXPECT_EQ(-1, connection.forgetMsg(id, 5));
}

TEST_F(ConnectionTest, AsynchronousCopiesShareThePipe)
{
    pipesDestroyed = 0;
    KRAAsyncConnection* first = new KRAAsyncConnection(pipe);
    // From here only the connections hold the pipe, and the null pointer keeps TearDown away from
    // it.
    pipe->destroy(); // only the connections hold it now
    pipe = nullptr;
    // The copy shares the pipe, so neither connection is the last.
    KRAConnection* second = first->copy();
    EXPECT_FALSE(first->isLast());
    delete first;
    EXPECT_TRUE(second->isLast());
    Ref<RecordingHandler> handler(new RecordingHandler);
    KRATaskId id;
    auto* async = static_cast<KRAAsyncConnection*>(second);
    ASSERT_EQ(0, async->post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), id));
    EXPECT_EQ(id.getMessageId(), receive());
    // Closing aborts the pending request through its handler, yet the pipe survives because second
    // still holds it.
    async->close(); // closed on the loop thread; the loop lets go of it
    ASSERT_TRUE(eventually([&] { return handler->aborts.load() == 1; }));
    EXPECT_EQ(0, pipesDestroyed.load());
    delete second;
    // Deleting the last connection lets go of the final reference, and the pipe is destroyed.
    EXPECT_EQ(1, pipesDestroyed.load());
}

TEST_F(ConnectionTest, TwoThreadsWithTwoIdsGetTheirOwnReplies)
{
    KRAPipeSyncConnection connection(pipe);
    std::atomic<int> posted{0};
    std::string got[2];
    std::string ids[2];
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i) {
        clients.emplace_back([&, i]() {
            // Each thread posts and waits through its own copy of the connection.
            KRAConnection* mine = connection.copy();
            auto* sync = static_cast<KRAPipeSyncConnection*>(mine);
            KRATaskId id;
            ASSERT_EQ(0, sync->post(makeMessage(KRA_PROTOCOL_VERSION), id));
            ids[i] = id.getMessageId();
            ++posted;
            KRAMessage* answer = sync->waitForMsg(id);
            ASSERT_NE(nullptr, answer);
            got[i] = messageId(answer);
            answer->destroy();
            sync->forgetMsg(id, 0);
            delete mine;
        });
    }
    std::string first = receive();
    std::string second = receive();
    // Both requests are posted before any reply, so both callers are waiting.
    ASSERT_TRUE(eventually([&] { return posted.load() == 2; }));
    auto start = std::chrono::steady_clock::now();
    // The replies come in the reverse order; each waiter must still get its own. The one-second
    // bound checked afterwards shows neither waiter was left until a time-out.
    reply(second); // answered in the other order
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reply(first);
    for (std::thread& client : clients)
        client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(ids[0], got[0]);
    EXPECT_EQ(ids[1], got[1]);
    EXPECT_NE(got[0], got[1]);
}

TEST_F(ConnectionTest, FinalReplyDeliveredAfterManyUnsolicitedMessages)
{
    InspectableSync connection(pipe);
    // The subscription request reaches the director before the posted request.
    ASSERT_EQ(0, connection.subscribe("feed"));
    KRATaskId id;
    ASSERT_EQ(0, connection.post(makeMessage(KRA_PROTOCOL_VERSION), id));
    bool subscribe = false;
    receive(&subscribe);
    EXPECT_TRUE(subscribe);
    EXPECT_EQ(id.getMessageId(), receive());
    // Three hundred unsolicited messages, n0 to n299, arrive for the subscribed target before the
    // final reply.
    for (int i = 0; i < 300; ++i) {
        KRAMessage* news = makeMessage(KRA_PROTOCOL_VERSION, "n" + std::to_string(i));
        news->setTarget("feed");
        send(news);
    }
    reply(id.getMessageId());
    // The limit is 257 messages held: the final reply plus the 256 newest, n44 to n299, so the 44
    // oldest were dropped.
    ASSERT_TRUE(eventually([&] { return connection.held() == 257; }));
    // After a pause the count must still be 257, showing it does not grow further.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(257u, connection.held()); // bounded, final reply included
    KRAMessage* answer = connection.waitForMsg(id);
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(id.getMessageId(), messageId(answer));
    answer->destroy();
    // The newest unsolicited messages were kept, the oldest dropped.
    KRAMessage* oldest = connection.waitForMsg(KRATaskId("n44"));
    ASSERT_NE(nullptr, oldest);
    oldest->destroy();
}

TEST_F(ConnectionTest, ProgressReportsGiveWayToTheFinalReply)
{
    InspectableSync connection(pipe);
    KRATaskId id;
    KRATaskId marker;
    ASSERT_EQ(0, connection.post(makeMessage(KRA_PROTOCOL_VERSION), id));
    // The marker's reply is sent last, so once it is collected everything before it has been
    // received.
    ASSERT_EQ(0, connection.post(makeMessage(KRA_PROTOCOL_VERSION), marker));
    EXPECT_EQ(id.getMessageId(), receive());
    EXPECT_EQ(marker.getMessageId(), receive());
    // Three hundred progress reports carry the first request's id.
    for (int i = 0; i < 300; ++i)
        send(makeMessage(KRA_PROTOCOL_VERSION, id.getMessageId(), {"data", "progress"}));
    reply(id.getMessageId());
    reply(marker.getMessageId()); // arrives after everything above
    Ref<KRAMessage> last(connection.waitForMsg(marker));
    ASSERT_NE(nullptr, last.get());
    // The connection received 302 messages (300 reports, the final reply, the marker's reply) with
    // room for 257, so 45 reports were dropped. That leaves 255 reports, the final reply and the
    // marker; with the marker collected, 256 remain.
    EXPECT_EQ(256u, connection.held()); // at most 257 were held
    int progress = 0;
    // Progress reports come before the final reply for the same id, and the loop stops at the
    // first message that is not one.
    for (;;) {
        Ref<KRAMessage> message(connection.waitForMsg(id));
        ASSERT_NE(nullptr, message.get());
        if (!isProgress(message.get()))
            break;
        ++progress;
    }
    EXPECT_EQ(255, progress); // the 45 oldest reports made room
    EXPECT_EQ(0u, connection.held());
}

TEST_F(ConnectionTest, ClosingGivesNullToTheWaiter)
{
    KRAPipeSyncConnection connection(pipe);
    KRATaskId id;
    ASSERT_EQ(0, connection.post(makeMessage(KRA_PROTOCOL_VERSION), id));
    std::atomic<bool> returned{false};
    // The non-null starting value is only a marker that shows the waiter really stored null; it is
    // never dereferenced.
    KRAMessage* result = reinterpret_cast<KRAMessage*>(1);
    std::thread waiter([&]() {
        result = connection.waitForMsg(id);
        returned = true;
    });
    EXPECT_EQ(id.getMessageId(), receive());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    // Closing wakes the blocked waiter, and waitForMsg returns null.
    connection.close();
    waiter.join();
    EXPECT_EQ(nullptr, result);
    EXPECT_FALSE(connection.isConnected());
    Ref<KRAMessage> late(makeMessage(KRA_PROTOCOL_VERSION));
    KRATaskId other;
    EXPECT_EQ(-1, connection.post(late.get(), other)); // the caller keeps it
    // After close, subscribe fails as well.
    EXPECT_EQ(-1, connection.subscribe("feed"));
}

TEST_F(ConnectionTest, WaiterSurvivesTheCreatingHandle)
{
    KRAPipeSyncConnection* creator = new KRAPipeSyncConnection(pipe);
    KRAConnection* copy = creator->copy();
    auto* sync = static_cast<KRAPipeSyncConnection*>(copy);
    KRATaskId id;
    ASSERT_EQ(0, sync->post(makeMessage(KRA_PROTOCOL_VERSION), id));
    KRAMessage* answer = nullptr;
    // The waiter works through the copy, not through the connection that created it.
    std::thread waiter([&]() { answer = sync->waitForMsg(id); });
    EXPECT_EQ(id.getMessageId(), receive());
    // The creator goes while the copy still waits.
    delete creator; // the handler keeps what it needs
    reply(id.getMessageId());
    waiter.join();
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(id.getMessageId(), messageId(answer));
    answer->destroy();
    delete copy;
}

TEST_F(ConnectionTest, LastCopyForgetsItsRequests)
{
    Ref<RecordingHandler> probe(new RecordingHandler);
    KRATaskId id;
    {
        // When this only connection goes at the end of the scope, it forgets the request it
        // posted.
        KRAPipeSyncConnection connection(pipe);
        ASSERT_EQ(0, connection.post(makeMessage(KRA_PROTOCOL_VERSION), id));
        EXPECT_EQ(id.getMessageId(), receive());
    }
    // The identifier is free again on the pipe.
    KRATaskId same(id);
    // Posting again with the same id returns 0, so the pipe no longer has that id registered.
    EXPECT_EQ(0, pipe->post(makeMessage(KRA_PROTOCOL_VERSION), probe.get(), &same, true));
}

namespace {

// A synchronous connection without a pipe, as the runtime builds one: send
// keeps nothing, waitData gives up, deliveries come through queueMessage.
class BareSync : public KRASyncConnection {
public:
    // No pipe will report the link, so the connection marks itself connected.
    BareSync() { setConnected(true); }
    KRAConnection* copy() const override { return new BareSync(*this); }
    int subscribe(const std::string&) override { return 0; }
    int unsubscribe(const std::string&) override { return 0; }
    int send(KRAMessage* message, KRATaskId& id) override
    {
        // send records the message's id into id and destroys the message; nothing is transmitted.
        id.setToMessage(message);
        message->destroy();
        return 0;
    }
    // Returning 1 makes waitForMsg give up instead of blocking when nothing matching is held.
    int waitData() override { return 1; }
    KRATaskId postOne()
    {
        KRATaskId id;
        EXPECT_EQ(0, post(makeMessage(KRA_PROTOCOL_VERSION), id));
        return id;
    }
};

} // namespace

TEST(SyncConnectionTest, HeldMessagesAreBoundedButFinalRepliesNeverRefused)
{
    BareSync sync;
    std::vector<KRATaskId> requests;
    // Posting registers 300 ids whose replies then count as final replies.
    for (int i = 0; i < 300; ++i)
        requests.push_back(sync.postOne());
    // 257 final replies fill the store ...
    for (int i = 0; i < 257; ++i)
        ASSERT_EQ(0,
                  sync.queueMessage(makeMessage(KRA_PROTOCOL_VERSION, requests[i].getMessageId())));
    // ... an unsolicited message then finds nothing to replace and is refused,
    Ref<KRAMessage> stray(makeMessage(KRA_PROTOCOL_VERSION, "stray"));
    // The store is full of final replies, so the unsolicited message is refused with -1 and stays
    // with the caller.
    EXPECT_EQ(-1, sync.queueMessage(stray.get()));
    // while a further final reply is still taken.
    EXPECT_EQ(0,
              sync.queueMessage(makeMessage(KRA_PROTOCOL_VERSION, requests[257].getMessageId())));
    // All 258 accepted replies can be collected.
    for (int i = 0; i < 258; ++i) {
        Ref<KRAMessage> reply(sync.waitForMsg(requests[i]));
        EXPECT_NE(nullptr, reply.get()) << i;
    }
}

TEST(SyncConnectionTest, WaitOrderAndConnectionState)
{
    BareSync sync;
    KRATaskId first = sync.postOne();
    KRATaskId second = sync.postOne();
    // The replies are queued in the reverse order of posting.
    ASSERT_EQ(0, sync.queueMessage(makeMessage(KRA_PROTOCOL_VERSION, second.getMessageId())));
    ASSERT_EQ(0, sync.queueMessage(makeMessage(KRA_PROTOCOL_VERSION, first.getMessageId())));
    // By the identifiers' text, not by arrival.
    std::string smaller = std::min(first.getMessageId(), second.getMessageId());
    // Without an id, waitForMsg returns the held message whose id text is smallest.
    Ref<KRAMessage> any(sync.waitForMsg());
    ASSERT_NE(nullptr, any.get());
    EXPECT_EQ(smaller, messageId(any.get()));
    // Nothing held matches, and waitData giving up makes the wait return null.
    Ref<KRAMessage> none(sync.waitForMsg(KRATaskId("unknown")));
    EXPECT_EQ(nullptr, none.get()); // waitData gave up

    ASSERT_EQ(0, sync.queueMessage(makeMessage(KRA_PROTOCOL_VERSION, smaller)));
    KRATaskId wanted[] = {KRATaskId("unknown"), KRATaskId(smaller)};
    std::vector<const KRATaskId*> list = {&wanted[0], &wanted[1]};
    // With a list, the held message matching one of the listed ids is returned.
    Ref<KRAMessage> listed(sync.waitForMsg(&list));
    ASSERT_NE(nullptr, listed.get());
    EXPECT_EQ(smaller, messageId(listed.get()));

    ASSERT_EQ(0, sync.queueMessage(makeMessage(KRA_PROTOCOL_VERSION, smaller)));
    sync.setConnected(false);
    EXPECT_EQ(nullptr, sync.waitForMsg()); // held, but the link is gone
    Ref<KRAMessage> refused(makeMessage(KRA_PROTOCOL_VERSION));
    KRATaskId id;
    // Posting on a disconnected connection fails with -1.
    EXPECT_EQ(-1, sync.post(refused.get(), id));
    EXPECT_EQ(0, sync.forgetAll(0)); // releases what is held
}

namespace {

// Counts the messages it receives off the loop thread.
class LoopThreadHandler : public RecordingHandler {
public:
    explicit LoopThreadHandler(KRAEventLoop* owner) : m_loop(owner) {}
    int handle(KRAMessage* message) override
    {
        // Counts each message delivered on a thread other than the loop's.
        if (!m_loop->isLoopThread())
            ++offLoopThread;
        return RecordingHandler::handle(message);
    }
    std::atomic<int> offLoopThread{0};

private:
    KRAEventLoop* m_loop;
};

} // namespace

// Eight callers share one connection while the director answers every
// request and slips a broadcast in after every tenth: each caller gets its
// own replies, each broadcast reaches its subscriber once, in order, on the
// loop thread.
TEST_F(ConnectionTest, EightCallersWithBroadcastsInterleaved)
{
    // 80000 requests in all, and one broadcast after every tenth answer, so 8000 broadcasts.
    const int kCallers = 8;
    const int kCalls = 10000;
    Ref<LoopThreadHandler> feed(new LoopThreadHandler(loop));
    ASSERT_EQ(0, pipe->subscribe("feed", feed.get()));
    std::atomic<int> broadcasts{0};
    std::thread peer([&] {
        // The peer thread plays the director: it skips subscription requests, stops on a failed
        // read, and answers every request.
        int answered = 0;
        while (answered < kCallers * kCalls) {
            bool subscribe = false;
            std::string id = receive(&subscribe);
            if (subscribe)
                continue;
            if (id.empty())
                return;
            reply(id);
            if (++answered % 10 == 0) {
                KRAMessage* news =
                    makeMessage(KRA_PROTOCOL_VERSION, "b" + std::to_string(broadcasts++));
                news->setTarget("feed");
                send(news);
            }
        }
    });
    KRAPipeSyncConnection connection(pipe);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&] {
            // Each caller works through its own copy, which unique_ptr deletes at the end of the
            // thread.
            std::unique_ptr<KRAConnection> mine(connection.copy());
            auto* sync = static_cast<KRAPipeSyncConnection*>(mine.get());
            for (int i = 0; i < kCalls; ++i) {
                KRATaskId id;
                if (sync->post(makeMessage(KRA_PROTOCOL_VERSION), id) != 0) {
                    ++wrong;
                    return;
                }
                Ref<KRAMessage> answer(sync->waitForMsg(id));
                if (!answer || messageId(answer.get()) != id.getMessageId())
                    ++wrong;
                // Each request is forgotten once answered, so its id is freed before the next
                // call.
                sync->forgetMsg(id, 0);
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    // The peer ends after answering all 80000 requests.
    peer.join();
    EXPECT_EQ(0, wrong.load());
    ASSERT_TRUE(eventually([&] { return feed->handled.load() == broadcasts.load(); }));
    std::vector<std::string> seen = feed->idsSeen();
    // 80000 answers divided by 10 gives 8000 broadcasts, each delivered once.
    ASSERT_EQ(size_t(kCallers * kCalls / 10), seen.size());
    // Broadcasts arrive in the order they were sent: b0, b1, and so on.
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ("b" + std::to_string(i), seen[i]);
    EXPECT_EQ(0, feed->offLoopThread.load());
    // The subscription is removed before TearDown closes the pipe.
    pipe->unsubscribe("feed", feed.get());
}

// The director goes away while eight calls wait: every caller is woken with
// no message, in seconds rather than by a time-out (the bound leaves room
// for a loaded machine).
TEST_F(ConnectionTest, PeerGoneWakesEveryWaitingCaller)
{
    const int kCallers = 8;
    KRAPipeSyncConnection connection(pipe);
    std::atomic<int> posted{0};
    std::atomic<int> woken{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&] {
            std::unique_ptr<KRAConnection> mine(connection.copy());
            auto* sync = static_cast<KRAPipeSyncConnection*>(mine.get());
            KRATaskId id;
            ASSERT_EQ(0, sync->post(makeMessage(KRA_PROTOCOL_VERSION), id));
            ++posted;
            Ref<KRAMessage> answer(sync->waitForMsg(id));
            EXPECT_EQ(nullptr, answer.get());
            ++woken;
        });
    }
    // The director reads all eight requests, so every caller has posted and is about to wait.
    for (int c = 0; c < kCallers; ++c)
        receive();
    ASSERT_TRUE(eventually([&] { return posted.load() == kCallers; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // all asleep by now
    auto start = std::chrono::steady_clock::now();
    // Closing the director's end makes the pipe lose its peer, which must wake all eight waiters
    // with null.
    director.reset(); // closes the director's end
    for (std::thread& caller : callers)
        caller.join();
    // The wake-up has to come from the closed link within five seconds rather than after a
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(kCallers, woken.load());
}
