/*
 * Checks the base accesser's rules through TestAccesser and TestRouter with no loop running. The
 * cases cover how the queue orders, limits and refuses messages, which codes the router is
 * notified of, how outstanding requests on a transport are matched to answers and reported on
 * loss, how cancel treats queued and running requests, and what getState writes. The transport
 * from TestAccesser::opStart stays taken after a send until setFree marks it free again, and that
 * is how a test decides whether a message goes straight out or waits.
 */
#include "common/AutoDestroy.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using kratest::newRequest;
using kratest::TestAccesser;
using kratest::TestRouter;

namespace {

// The router's loop is not running: the test thread is the only one that
// touches the accesser, as the loop thread would be.
class Accesser : public testing::Test {
protected:
    // Codes the router was notified of for id, in the order they arrived.
    std::vector<int> codesOf(const std::string& id) { return router.codesFor(id); }

    // An answer of the given type travelling from op to client, as the operator would send it.
    KRAMessage* answer(const std::string& id, int type)
    {
        return newRequest(id, 0, type, "op", "client");
    }

    TestRouter router;
    // Built after router, which it points to.
    TestAccesser accesser{&router};
};

// One queue scenario: the requests sent in order, whether route accepts each one, the queue from
// front to back as id@priority, and the (id, code) notifications expected.
struct QueueCase {
    const char* name;
    int limit;
    std::vector<std::pair<int, int>> sent; // priority, timeout
    std::vector<bool> accepted;
    std::vector<std::string> queue; // id@priority, front first
    std::vector<std::pair<std::string, int>> notifications;
};

} // namespace

TEST_F(Accesser, QueueOrderLimitAndTimeouts)
{
    // Lower priority values go to the front. With limit 2 and priorities 10, 10, 0, the 0 still
    // enters, and the later 10 (id 1) is dropped and told so before id 2 gets its own code. With
    // 10, 10, 20, the newcomer is itself the largest, and route refuses it. A timeout of 10 puts
    // request 0 at priority 0, behind request 1 at -5000.
    const QueueCase cases[] = {
        {"equal priorities keep their order",
         32,
         {{5, 0}, {-3, 0}, {5, 0}},
         {true, true, true},
         {"1@-3", "0@5", "2@5"},
         {{"0", 3}, {"1", 3}, {"2", 3}}},
        {"the later of the largest is dropped",
         2,
         {{10, 0}, {10, 0}, {0, 0}},
         {true, true, true},
         {"2@0", "0@10"},
         {{"0", 3}, {"1", 3}, {"1", 2}, {"2", 3}}},
        {"a newcomer of the largest is refused",
         2,
         {{10, 0}, {10, 0}, {20, 0}},
         {true, true, false},
         {"0@10", "1@10"},
         {{"0", 3}, {"1", 3}, {"2", kratest::kRefused}}},
        {"a timeout sets the base priority",
         32,
         {{-5000, 10}, {-5000, 0}},
         {true, true},
         {"1@-5000", "0@0"},
         {{"0", 3}, {"1", 3}}},
    };
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh router and accesser for each case, so the notifications and the queue start
        // empty.
        TestRouter caseRouter;
        TestAccesser caseAccesser(&caseRouter);
        caseAccesser.setQueueLimit(c.limit);
        for (size_t i = 0; i < c.sent.size(); ++i) {
            KRAMessage* message = newRequest(std::to_string(i), c.sent[i].first);
            // A zero timeout means no timeout is set.
            if (c.sent[i].second)
                message->setTimeout(c.sent[i].second);
            EXPECT_EQ(c.accepted[i], caseRouter.route(&caseAccesser, message)) << i;
        }
        std::vector<std::string> queue;
        // firstMessage hands over the front message, so this loop drains the queue. No transport
        // was started, so every accepted message stayed queued.
        while (KRAMessage* message = caseAccesser.firstMessage()) {
            std::string id;
            message->getID(&id);
            // The priority is read after queueing, so the timeout case shows the changed value.
            queue.push_back(id + "@" + std::to_string(messagePriority(message)));
            message->destroy();
        }
        EXPECT_EQ(c.queue, queue);
        std::vector<std::pair<std::string, int>> seen;
        for (const kratest::Notification& n : caseRouter.notifications())
            seen.emplace_back(n.id, n.code);
        EXPECT_EQ(c.notifications, seen);
    }
}

TEST_F(Accesser, OnlyMessagesThatWaitedAreToldQueuedAndStarted)
{
    KRATransport* transport = accesser.opStart();
    ASSERT_TRUE(transport);
    // The transport is free, so the message goes straight out: there is no notification and one
    // request is outstanding.
    EXPECT_TRUE(accesser.send(newRequest("direct", 0)));
    EXPECT_TRUE(codesOf("direct").empty());
    EXPECT_EQ(1u, accesser.countOutstanding(transport));

    // The first send took the transport, so this request waits.
    EXPECT_TRUE(accesser.send(newRequest("waits", 0)));
    EXPECT_EQ(std::vector<int>{3}, codesOf("waits"));
    // setFree and unqueue hand the waiting request over, and it is then told its next code.
    accesser.setFree(transport);
    accesser.unqueue();
    EXPECT_EQ((std::vector<int>{3, 4}), codesOf("waits"));
    EXPECT_EQ(2u, accesser.countOutstanding(transport));
}

TEST_F(Accesser, ProgressKeepsTheRequestAndTheFinalAnswerRemovesIt)
{
    KRATransport* transport = accesser.opStart();
    accesser.send(newRequest("r1", 0));
    // A KRA_MSG_MORE answer leaves the request outstanding.
    accesser.handleIncoming(answer("r1", KRA_MSG_MORE), transport);
    EXPECT_EQ(1u, accesser.countOutstanding(transport));
    // An answer whose ID matches nothing changes no count, yet it is still passed on, as
    // receivedIDs shows.
    accesser.handleIncoming(answer("other", 0), transport);
    EXPECT_EQ(1u, accesser.countOutstanding(transport));
    accesser.handleIncoming(answer("r1", 0), transport);
    EXPECT_EQ(0u, accesser.countOutstanding(transport));
    EXPECT_EQ((std::vector<std::string>{"r1", "other", "r1"}), router.receivedIDs());
}

// Answers come back in any order among many outstanding requests: each ends
// the requests of its identifier and sender, none other, and a loss then
// reports the rest in the order they were started.
TEST_F(Accesser, AnAnswerEndsTheRequestsOfItsIdentifierAndSender)
{
    kratest::TestTransport* transport = accesser.opStart();
    const std::pair<const char*, const char*> started[] = {
        {"a", "client"}, {"b", "client"}, {"a", "other"}, {"c", "client"}, {"a", "client"}};
    for (const auto& request : started) {
        accesser.send(newRequest(request.first, 0, KRA_MSG_REQUEST, request.second));
        // Freeing the transport after each send lets every request go straight onto it, so all
        // five are outstanding.
        accesser.setFree(transport);
    }
    ASSERT_EQ(5u, accesser.countOutstanding(transport));
    accesser.handleIncoming(newRequest("a", 0, 0, "op", "client"), transport); // both of client
    // 5 - 2 = 3: both requests named a from client have ended.
    EXPECT_EQ(3u, accesser.countOutstanding(transport));
    accesser.handleIncoming(newRequest("b", 0, 0, "op", "nobody"), transport); // not its sender
    accesser.handleIncoming(newRequest("zzz", 0, 0, "op", "client"), transport);
    EXPECT_EQ(3u, accesser.countOutstanding(transport));
    accesser.handleIncoming(newRequest("c", 0, 0, "op", "client"), transport);
    // Left are b from client and a from other, which close reports in the order they were started.
    EXPECT_EQ(2u, accesser.countOutstanding(transport));
    transport->close(-1);
    std::vector<std::string> lost;
    for (const kratest::Notification& n : router.notifications())
        lost.push_back(n.id);
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), lost);
}

TEST_F(Accesser, LossTellsHowTheTransportEnded)
{
    // How the transport ended (killed, and if so whether cancelled) and the code the router is
    // expected to report for it.
    struct LossCase {
        bool killed;
        bool cancelled;
        int code;
    } cases[] = {{false, false, 1}, {true, false, 5}, {true, true, 8}};
    for (const LossCase& c : cases) {
        TestRouter caseRouter;
        TestAccesser caseAccesser(&caseRouter, nullptr);
        kratest::TestTransport* transport = caseAccesser.opStart();
        caseAccesser.send(newRequest("r", 0));
        caseAccesser.setFree(transport);
        caseAccesser.send(newRequest("", 0)); // no identifier: not remembered
        caseAccesser.setFree(transport);
        caseAccesser.send(newRequest("note", 0, 0)); // not a request
        if (c.killed)
            transport->markKilled(c.cancelled);
        transport->close(-1); // as the end of its socket does
        std::vector<kratest::Notification> seen = caseRouter.notifications();
        // Only r is reported, because the request with no identifier and the non-request were
        // never tracked.
        ASSERT_EQ(1u, seen.size()) << c.code;
        EXPECT_EQ("r", seen[0].id);
        EXPECT_EQ(c.code, seen[0].code);
        EXPECT_EQ(kratest::answerCodeFor(c.code), seen[0].answer);
    }
}

TEST_F(Accesser, CancelOfAQueuedRequestAnswersItAndFindsNoTransport)
{
    // No transport was started, so the request is only queued.
    accesser.send(newRequest("q", 0, KRA_MSG_REQUEST, "alice"));
    auto_destroy<KRAMessage> cancelMessage(newRequest("c", 0, KRA_MSG_REQUEST, "alice", "cancel"));
    // Returns -1 because no transport holds the request. The request leaves the queue and is
    // answered.
    EXPECT_EQ(-1, accesser.cancel("q", "alice", cancelMessage.get(), false));
    EXPECT_EQ(0u, accesser.getQueueSize());
    EXPECT_EQ((std::vector<int>{3, 8}), codesOf("q"));
    // 311 is the error table's code for a cancelled request.
    EXPECT_EQ(311, router.notifications().back().answer);
}

TEST_F(Accesser, CancelOfARunningRequestSendsTheCancelCopyAhead)
{
    KRATransport* transport = accesser.opStart();
    accesser.send(newRequest("run", 0, KRA_MSG_REQUEST, "alice"));
    accesser.send(newRequest("later", 0)); // waits: the transport is taken
    auto_destroy<KRAMessage> cancelMessage(newRequest("c", 0, KRA_MSG_REQUEST, "alice", "cancel"));
    // With the last argument false, this call returns -1. With true, it returns 0 and queues a
    // copy.
    EXPECT_EQ(-1, accesser.cancel("run", "bob", cancelMessage.get(), false));
    EXPECT_EQ(0, accesser.cancel("run", "bob", cancelMessage.get(), true));
    // The copy sits at the front, ahead of later, with type 0 and kCancelPriority.
    KRAMessage* first = accesser.firstMessage();
    ASSERT_TRUE(first);
    int type = -1;
    first->getType(&type);
    EXPECT_EQ(0, type);
    EXPECT_EQ(KRAAccesser::kCancelPriority, messagePriority(first));
    first->destroy();
    // The running request is still outstanding after the cancel.
    EXPECT_EQ(1u, accesser.countOutstanding(transport));
    EXPECT_EQ(-1, accesser.terminate(nullptr, nullptr)); // the close command's form
    // Also -1 when a message is given but no transport.
    EXPECT_EQ(-1, accesser.terminate(cancelMessage.get(), nullptr));
}

TEST_F(Accesser, StateNamesTheOperatorAndTheQueue)
{
    kratest::TestFactory factory("vem", 7);
    TestAccesser named(&router, &factory);
    // No transport was started, so this request sits in the queue and the size reads 1.
    named.send(newRequest("1", 0));
    auto_destroy<KRAMessage> out(KRAMsgFactory::createNew());
    out->create("packet");
    KRAMessageIteratorPtr cursor(out->newIterator());
    // getState writes under state/ at the cursor: the factory's name, the queue size and the
    // factory's limit of 7.
    ASSERT_EQ(0, named.getState(cursor.get()));
    std::string name;
    int size = -1;
    int limit = -1;
    EXPECT_EQ(0, cursor->getValue(&name, "state/operator"));
    EXPECT_EQ(0, cursor->getValue(&size, "state/queue_size"));
    EXPECT_EQ(0, cursor->getValue(&limit, "state/queue_limit"));
    EXPECT_EQ("vem", name);
    EXPECT_EQ(1, size);
    EXPECT_EQ(7, limit);
}
