// Named subscriptions on a node's shared connection against fake
// directors: opening and closing them, the listeners' start and end
// callbacks and their order, and the owner registering listeners while the
// loop thread delivers messages and aborts.
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"

#include "lib/request/KRASubscriber.h"
#include "msg/KRAMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kralibtest;

namespace {

const char kAlpha[] = "alpha_subscription";
const char kBeta[] = "beta_subscription";

// A listener with the request handler as its primary base, as the VE cache
// and operation listeners have it; it counts what it is told and notes it
// in a log shared with others.
class TestListener : public KRARequestHandler {
public:
    explicit TestListener(std::vector<std::string>* log = nullptr, std::mutex* lock = nullptr)
        : m_log(log), m_lock(lock)
    {}
    void handleStart() override
    {
        ++starts;
        note("start");
    }
    void handleDisconnect() override
    {
        ++disconnects;
        note("disconnect");
    }
    void handleFinish() override // the test owns the listener
    {
        ++finishes;
        note("finish");
    }
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override {}
    void handleMessage() { ++messages; }

    std::string name;
    std::atomic<int> starts{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> finishes{0};
    std::atomic<int> messages{0};

private:
    void note(const std::string& event)
    {
        if (!m_log)
            return;
        std::lock_guard<std::mutex> guard(*m_lock);
        m_log->push_back(name + " " + event);
    }

    std::vector<std::string>* m_log;
    std::mutex* m_lock;
};

class TestSubscriber : public KRASubscriber<TestListener> {
public:
    TestSubscriber(const char* name, KRANodeGeneric* node) : KRASubscriber(name, node) {}
    int handle(KRAMessage* message) override
    {
        message->destroy();
        ++received;
        notifyListeners([](TestListener* listener) { listener->handleMessage(); });
        return 0;
    }
    std::atomic<int> received{0};
};

// System commands of one kind for one name that a director received.
int systemCount(FakeDirector& director, const std::string& command, const std::string& name)
{
    int n = 0;
    for (const FakeDirector::Packet& packet : director.packets())
        n += packet.target.empty() && packet.command == command &&
             packet.data.find("name=" + name + "}") != std::string::npos;
    return n;
}

struct SubscriberTest : public ::testing::Test {
    SubscriberTest() : subscriber(new TestSubscriber(kAlpha, node.get())) {}
    ~SubscriberTest() override { subscriber->stop(); }

    FakeDirector& director(size_t i = 0) { return node->directorAt(i); }
    // A listener that lives as long as the fixture, so the subscriber's
    // last stop may still tell it.
    TestListener* make()
    {
        held.emplace_back(new TestListener(&log, &lock));
        return held.back().get();
    }
    // Listeners named a, b, ... in ascending pointer order.
    std::vector<TestListener*> listeners(int count)
    {
        std::vector<TestListener*> made;
        for (int i = 0; i < count; ++i)
            made.push_back(make());
        std::sort(made.begin(), made.end());
        for (int i = 0; i < count; ++i)
            made[i]->name = std::string(1, char('a' + i));
        return made;
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    // Publishes to name on director i once it has the subscription.
    bool published(const std::string& name, size_t i = 0)
    {
        return eventually([&] { return director(i).publish(name, "data{ok}"); });
    }

    std::vector<std::string> log;
    std::mutex lock;
    std::vector<Ref<TestListener>> held;
    Ref<TestHWNode> node{new TestHWNode("subscriber")};
    Ref<TestSubscriber> subscriber;
};

} // namespace

TEST_F(SubscriberTest, SubscribingNobodyOpensEveryNameOnce)
{
    subscriber->setSubscriptionString(kBeta);
    EXPECT_EQ(0, subscriber->subscribe(nullptr));
    EXPECT_EQ(0, subscriber->subscribe(nullptr)); // open already: nothing more
    ASSERT_TRUE(published(kAlpha));
    ASSERT_TRUE(published(kBeta));
    EXPECT_TRUE(eventually([&] { return subscriber->received == 2; }));
    EXPECT_EQ(1, systemCount(director(), "subscribe", kAlpha));
    EXPECT_EQ(1, systemCount(director(), "subscribe", kBeta));
    EXPECT_EQ(1u, node->pipeCount());

    subscriber->stop();
    EXPECT_TRUE(eventually([&] {
        return systemCount(director(), "unsubscribe", kAlpha) == 1 &&
               systemCount(director(), "unsubscribe", kBeta) == 1;
    }));
}

TEST_F(SubscriberTest, ListenerRegisteredTwiceEndsOnce)
{
    TestListener* listener = make();
    EXPECT_EQ(0, subscriber->subscribe(listener));
    EXPECT_EQ(0, subscriber->subscribe(listener));
    EXPECT_EQ(2, listener->starts);
    ASSERT_TRUE(published(kAlpha));
    EXPECT_TRUE(eventually([&] { return listener->messages == 1; }));
    subscriber->stop();
    EXPECT_EQ(1, listener->disconnects);
    EXPECT_EQ(1, listener->finishes);
}

TEST_F(SubscriberTest, UnsubscribingTheLastListenerKeepsTheSubscription)
{
    TestListener* listener = make();
    ASSERT_EQ(0, subscriber->subscribe(listener));
    EXPECT_EQ(0, subscriber->unsubscribe(listener));
    EXPECT_EQ(0, subscriber->unsubscribe(listener)); // not there: still 0
    ASSERT_TRUE(published(kAlpha));
    EXPECT_TRUE(eventually([&] { return subscriber->received == 1; }));
    EXPECT_EQ(0, listener->messages);
    EXPECT_EQ(0, systemCount(director(), "unsubscribe", kAlpha));
    subscriber->stop();
    EXPECT_EQ(0, listener->disconnects + listener->finishes);
}

TEST_F(SubscriberTest, StopEndsListenersInPointerOrderThenReopens)
{
    std::vector<TestListener*> three = listeners(3);
    for (int i : {1, 2, 0})
        ASSERT_EQ(0, subscriber->subscribe(three[i]));
    subscriber->stop();
    EXPECT_EQ((std::vector<std::string>{"b start", "c start", "a start", "a disconnect", "a finish",
                                        "b disconnect", "b finish", "c disconnect", "c finish"}),
              events());
    EXPECT_TRUE(eventually([&] { return systemCount(director(), "unsubscribe", kAlpha) == 1; }));

    // The next subscribe opens the subscription again.
    ASSERT_EQ(0, subscriber->subscribe(three[0]));
    EXPECT_TRUE(eventually([&] { return systemCount(director(), "subscribe", kAlpha) == 2; }));
    ASSERT_TRUE(published(kAlpha));
    EXPECT_TRUE(eventually([&] { return three[0]->messages == 1; }));
}

TEST_F(SubscriberTest, NameAddedWhileOpenWaitsForTheNextOpening)
{
    ASSERT_EQ(0, subscriber->subscribe(nullptr));
    subscriber->setSubscriptionString(kBeta);
    ASSERT_TRUE(published(kAlpha)); // the director has handled the opening
    ASSERT_TRUE(eventually([&] { return subscriber->received == 1; }));
    EXPECT_FALSE(director().publish(kBeta, "data{ok}"));
    EXPECT_EQ(0, systemCount(director(), "subscribe", kBeta));
    subscriber->stop();
    ASSERT_EQ(0, subscriber->subscribe(nullptr));
    ASSERT_TRUE(published(kBeta));
    EXPECT_TRUE(eventually([&] { return subscriber->received == 2; }));
}

TEST_F(SubscriberTest, WithoutNodeNothingOpens)
{
    Ref<TestSubscriber> lonely(new TestSubscriber(kAlpha, nullptr));
    TestListener* listener = make();
    EXPECT_EQ(-1, lonely->createConnection());
    EXPECT_EQ(-1, lonely->subscribe(listener));
    EXPECT_EQ(0, listener->starts);
    lonely->setNode(node.get());
    EXPECT_EQ(0, lonely->subscribe(listener));
    lonely->stop();
    EXPECT_EQ(1, listener->finishes);
}

TEST_F(SubscriberTest, LostLinkEndsListenersAndTheNextSubscribeReopens)
{
    TestListener* listener = make();
    ASSERT_EQ(0, subscriber->subscribe(listener));
    ASSERT_TRUE(published(kAlpha));
    director().stop(); // the loop thread sees the link drop
    EXPECT_TRUE(eventually([&] { return listener->finishes == 1; }));
    EXPECT_EQ(1, listener->disconnects);
    // Listeners are told before the subscriber lets the dropped connection
    // go, so opening again right after the last callback may still find it.
    EXPECT_TRUE(
        eventually([&] { return subscriber->subscribe(nullptr) == 0 && node->pipeCount() == 2u; }));
    ASSERT_EQ(0, subscriber->subscribe(listener));
    EXPECT_EQ(2u, node->pipeCount());
    ASSERT_TRUE(published(kAlpha, 1));
    EXPECT_TRUE(eventually([&] { return listener->messages == 2; }));
}

// The owner registers and unregisters listeners while the loop thread
// delivers published messages and, when links drop, aborts. Each listener
// is told its end at most once, and exactly once when it stayed registered.
TEST_F(SubscriberTest, OwnerAndLoopThreadShareTheListenerSet)
{
    const int kListeners = 10000;
    const int kSlow = 30000; // ms: generous for loaded machines
    std::vector<TestListener*> all;
    for (int i = 0; i < kListeners; ++i)
        all.push_back(make());
    std::atomic<bool> running{true};
    std::thread publisher([&] {
        while (running) {
            size_t pipes = node->pipeCount();
            if (pipes > 0)
                director(pipes - 1).publish(kAlpha, "data{ok}");
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int i = 0; i < kListeners; ++i) {
        ASSERT_EQ(0, subscriber->subscribe(all[i]));
        if (i % 2)
            subscriber->unsubscribe(all[i]);
        if (i % 2500 == 1250)
            director(node->pipeCount() - 1).stop(); // the loop thread aborts
    }
    // The last link dropped is seen by the loop thread in its own time.
    auto endedEarly = [&] {
        int ended = 0;
        for (TestListener* listener : all)
            ended += listener->finishes;
        return ended;
    };
    EXPECT_TRUE(eventually([&] { return endedEarly() > 0; }, kSlow));
    // Deliveries reach the subscriber (reopened should the last link have
    // dropped after the last registration).
    EXPECT_TRUE(eventually(
        [&] {
            subscriber->subscribe(nullptr);
            return subscriber->received > 0;
        },
        kSlow));
    running = false;
    publisher.join();
    subscriber->stop();
    // An abort of the loop thread may still be telling the listeners it took.
    EXPECT_TRUE(eventually(
        [&] {
            for (int i = 0; i < kListeners; i += 2) {
                if (all[i]->finishes == 0)
                    return false;
            }
            return true;
        },
        kSlow));
    for (int i = 0; i < kListeners; ++i) {
        TestListener& listener = *all[i];
        ASSERT_EQ(1, listener.starts) << i;
        ASSERT_EQ(listener.disconnects, listener.finishes) << i;
        if (i % 2)
            ASSERT_LE(listener.finishes, 1) << i;
        else
            ASSERT_EQ(1, listener.finishes) << i;
    }
}

namespace {

// Delivers through a callback the test supplies, in place of the count.
class GatedSubscriber : public TestSubscriber {
public:
    using TestSubscriber::TestSubscriber;
    int handle(KRAMessage* message) override
    {
        message->destroy();
        notifyListeners([this](TestListener* listener) { deliver(listener); });
        return 0;
    }
    std::function<void(TestListener*)> deliver;
};

// Hands the subscriber one publication, as a pipe's loop thread would.
void publishTo(GatedSubscriber& subscriber)
{
    KRAMessage* message = TreeBuilder::packet("data{ok}");
    ASSERT_TRUE(message);
    subscriber.handle(message);
}

} // namespace

TEST_F(SubscriberTest, StopWaitsForADeliveryInFlight)
{
    Ref<GatedSubscriber> gated(new GatedSubscriber(kAlpha, node.get()));
    std::vector<TestListener*> made = listeners(1);
    ASSERT_EQ(0, gated->subscribe(made[0]));
    std::promise<void> entered;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    gated->deliver = [&](TestListener*) {
        entered.set_value();
        release.wait();
        std::lock_guard<std::mutex> guard(lock);
        log.push_back("a message");
    };
    std::thread loop([&] { publishTo(*gated); });
    entered.get_future().wait();
    std::atomic<bool> stopped{false};
    std::thread owner([&] {
        gated->stop();
        stopped = true;
    });
    // However long the delivery takes, the stop cannot end the listener
    // under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped);
    released.set_value();
    loop.join();
    owner.join();
    EXPECT_EQ((std::vector<std::string>{"a start", "a message", "a disconnect", "a finish"}),
              events());
}

TEST_F(SubscriberTest, ListenerStoppingItsOwnDeliveryDoesNotWaitForItself)
{
    Ref<GatedSubscriber> gated(new GatedSubscriber(kAlpha, node.get()));
    std::vector<TestListener*> made = listeners(2);
    ASSERT_EQ(0, gated->subscribe(made[0]));
    ASSERT_EQ(0, gated->subscribe(made[1]));
    gated->deliver = [&](TestListener* listener) {
        if (listener == made[0])
            gated->stop();
    };
    publishTo(*gated);
    EXPECT_EQ((std::vector<std::string>{"a start", "b start", "a disconnect", "a finish",
                                        "b disconnect", "b finish"}),
              events());
}
