// The init-state bookkeeping of a hardware node: who initiates, who waits,
// who is told, and which bits count as done.
#include "lib/LibTestSupport.h"

#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRARequestHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// A hardware node with no pipe, no timers and no address, which is enough for the base class's
// init-state bookkeeping.
class Node : public KRAHWNodeGeneric {
public:
    Node() : KRAHWNodeGeneric(nullptr) {}
    KRAPipe* createPipe() override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    std::string getAgentAddress() override { return std::string(); }
};

// Records its events; lives on the stack (handleFinish does not release it).
class Waiter : public KRARequestHandler {
public:
    void handleOk() override { events.push_back("ok"); }
    void handleError(const KRARequestErrorData& error) override
    {
        events.push_back("error " + std::to_string(error.code));
    }
    // Overridden to record only, since the default handleFinish releases the handler.
    void handleFinish() override { events.push_back("finish"); }
    std::vector<std::string> events;
};

} // namespace

// requireStateInit returns 0 to the first requester, which initiates, and 1 to later ones, which
// wait. finishStateInit sends the given event to the waiters but not to the initiator, and a
// finish without an error marks the bit done.
TEST(InitStatesTest, FirstRequesterInitiatesAndOnlyTheOthersAreTold)
{
    Ref<Node> node(new Node);
    Waiter first, second;
    EXPECT_EQ(0, node->requireStateInit(4, &first));
    EXPECT_EQ(1, node->requireStateInit(4, &second));
    EXPECT_EQ(0, node->finishStateInit(4, nullptr, &KRARequestHandler::handleOk));
    EXPECT_TRUE(node->isInited(4));
    EXPECT_EQ(0, node->finishStateInit(4, nullptr, &KRARequestHandler::handleFinish));
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ((std::vector<std::string>{"ok", "finish"}), second.events);
    // The list went with handleFinish; the state stays done.
    EXPECT_EQ(-1, node->finishStateInit(4, nullptr, &KRARequestHandler::handleFinish));
    // 2 means the state is already done.
    EXPECT_EQ(2, node->requireStateInit(4, &first));
}

TEST(InitStatesTest, AnyDoneBitSkipsButAllBitsMakeInited)
{
    Ref<Node> node(new Node);
    EXPECT_EQ(
        -1, node->finishStateInit(2, nullptr, &KRARequestHandler::handleOk)); // no list, still done
    // 6 is 2 | 4, and bit 2 being done is enough for requireStateInit to answer 2. isInited(6)
    // below also needs bit 4.
    EXPECT_EQ(2, node->requireStateInit(6, nullptr));
    EXPECT_FALSE(node->isInited(6));
    EXPECT_TRUE(node->isInited(2));
    node->destroyAll(); // removing the vocabulary clears both of its bits
    EXPECT_FALSE(node->isInited(2));
    // With both bits clear again, the caller becomes the initiator; a null handler is accepted.
    EXPECT_EQ(0, node->requireStateInit(6, nullptr));
}

// With an error, finishStateInit returns 0, each waiter except the initiator gets handleError with
// that error, and the bit stays not done.
TEST(InitStatesTest, ErrorsReachTheWaitersAndMarkNothing)
{
    Ref<Node> node(new Node);
    Waiter first, second, third;
    node->requireStateInit(1, &first);
    node->requireStateInit(1, &second);
    node->requireStateInit(1, &third);
    KRARequestErrorData error(-4, "gone");
    EXPECT_EQ(0, node->finishStateInit(1, &error, &KRARequestHandler::handleOk));
    EXPECT_FALSE(node->isInited(1));
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(std::vector<std::string>{"error -4"}, second.events);
    EXPECT_EQ(std::vector<std::string>{"error -4"}, third.events);
}

// With no list, cancelStateInit returns 1 and leaves initiator untouched. With an initiator and
// one waiter, the first cancel returns 0 and reports no initiator. The second returns 1 and
// reports first, the handler that initiated.
TEST(InitStatesTest, CancelWithdrawsUntilTheLastWaiter)
{
    Ref<Node> node(new Node);
    Waiter first, second;
    KRARequestHandler* initiator = nullptr;
    EXPECT_EQ(1, node->cancelStateInit(8, &initiator)); // no list
    EXPECT_EQ(nullptr, initiator);
    node->requireStateInit(8, &first);
    node->requireStateInit(8, &second);
    EXPECT_EQ(0, node->cancelStateInit(8, &initiator));
    EXPECT_EQ(nullptr, initiator);
    EXPECT_EQ(1, node->cancelStateInit(8, &initiator));
    EXPECT_EQ(&first, initiator);
}
