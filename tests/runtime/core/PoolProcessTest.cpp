/*
 * Runs rawop in a KRAAccesserPool under a live router, with FakeClock driving the loop's time. It
 * checks kills on timeout, on ignored SIGTERM and on cancellation, the loss of a process, retried
 * starts, queue drops and refusals, and that random load leaves no process, descriptor or zombie
 * behind. The fixture's start builds the factory, router, pool accesser and client in that order.
 * snapshot and every other read of pool state run on the loop thread through runOnLoop. answers
 * drains final answers by identifier, and the pool's urgent, normal and heavy limits are compared
 * as exact doubles.
 */
#include "msg/KRAMessage.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/support/PoolTestSupport.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using kratest::FakeClock;
using kratest::newCommand;
using kratest::notified;
using kratest::PoolRawFactory;
using kratest::TestClient;
using kratest::TestRouter;
using kratest::within;

namespace {

// Filled within one loop turn, so the counts and limits all belong to the same moment.
struct Snapshot {
    unsigned int total, busy, idle, heavy;
    double urgent, normal, heavyLimit;
    std::vector<pid_t> pids;
};

// rawop in a pool under a running router, with the loop's clock in the
// test's hand.
class PoolProcess : public testing::Test {
protected:
    void start(int pool, int urgentPool, int heavyPool, int queue = 32)
    {
        factory = std::make_unique<PoolRawFactory>("rawpool", pool, urgentPool, heavyPool);
        router.start();
        accesser = static_cast<KRAAccesserPool*>(router.addAccesser(factory.get()));
        ASSERT_NE(nullptr, accesser);
        router.runOnLoop([&] { accesser->setQueueLimit(queue); });
        client = std::make_unique<TestClient>(&router, "client");
    }

    // A request from the client, handed to the pool on the loop thread
    // while this thread waits: a process forked while this thread holds
    // the allocator's lock (under ASan) would wait for it for ever.
    // Timeout 0: none.
    bool request(const std::string& id, const std::string& command, int timeout = 0,
                 int priority = 0)
    {
        KRAMessage* message = newCommand(id, command, "client", "rawpool");
        if (timeout)
            message->setTimeout(timeout);
        if (priority)
            message->setPriority(priority);
        return router.send("rawpool", message);
    }

    Snapshot snapshot()
    {
        Snapshot s{};
        router.runOnLoop([&] {
            s.total = accesser->getProcessCount();
            s.busy = static_cast<unsigned int>(accesser->getBusyCount());
            s.idle = static_cast<unsigned int>(accesser->getFreeCount());
            s.heavy = accesser->getHeavyCount();
            s.urgent = accesser->getUrgentLimit();
            s.normal = accesser->getNormalLimit();
            s.heavyLimit = accesser->getHeavyLimit();
            for (KRATransport* transport : accesser->transports())
                s.pids.push_back(transport->getPid());
        });
        return s;
    }

    bool busyWith(unsigned int count)
    {
        // Polls fresh snapshots for up to 5000 ms.
        return within(5000, [&] { return snapshot().busy == count; });
    }

    // Final answers' values by identifier until count came.
    std::map<std::string, std::string> answers(size_t count)
    {
        // Keyed by identifier, so a repeated identifier replaces its earlier value and counts
        // once. A null receive ends the loop early with fewer entries.
        std::map<std::string, std::string> seen;
        while (seen.size() < count) {
            KRAMessage* message = client->receive();
            if (!message)
                break;
            std::string id;
            message->getID(&id);
            seen[id] = kratest::valueOf(message);
            message->destroy();
        }
        return seen;
    }

    FakeClock clock;
    TestRouter router;
    std::unique_ptr<PoolRawFactory> factory;
    KRAAccesserPool* accesser = nullptr;
    std::unique_ptr<TestClient> client;
};

// Children of this process that ended and were not reaped.
int zombieChildren()
{
    // An ended child that has not been reaped still appears under this process but is no longer
    // alive.
    std::vector<pid_t> children = kratest::childrenOf(getpid());
    return static_cast<int>(std::count_if(children.begin(), children.end(), [](pid_t child) {
        return !kratest::processAlive(child);
    }));
}

} // namespace

TEST_F(PoolProcess, ASilentProcessIsEndedAfterItsRequestsTimeout)
{
    struct Case {
        int timeout;
        double urgent, normal, heavy;
    } cases[] = {{100, 4, 9, 19}, {2, 3, 9, 19}}; // normal, urgent
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // Each case gets its own router and pool, so its limits start fresh. The fixture's clock
        // is shared and is advanced for this case's router.
        TestRouter caseRouter;
        PoolRawFactory caseFactory("rawpool", 10, 4, 20);
        caseRouter.start();
        auto* pool = static_cast<KRAAccesserPool*>(caseRouter.addAccesser(&caseFactory));
        ASSERT_NE(nullptr, pool);
        TestClient caseClient(&caseRouter, "client");
        KRAMessage* message = newCommand("silent", "sleep 600000", "client", "rawpool");
        message->setTimeout(c.timeout);
        caseRouter.send("rawpool", message);
        pid_t pid = -1;
        ASSERT_TRUE(within(5000, [&] {
            caseRouter.runOnLoop([&] {
                std::vector<KRATransport*> all = pool->transports();
                pid = all.empty() ? -1 : all[0]->getPid();
            });
            return pid > 0;
        }));
        // One tick short of the timeout the process must still be alive; two more ticks pass the
        // timeout.
        clock.advance(c.timeout - 1, &caseRouter);
        EXPECT_FALSE(kratest::waitGone(pid, 0));
        clock.advance(2, &caseRouter);
        EXPECT_TRUE(kratest::waitGone(pid, 5));
        EXPECT_TRUE(notified(caseRouter, "silent", KRAAccesser::kKilled)) << "307 to the client";
        double urgent = 0, normal = 0, heavy = 0;
        unsigned int total = 1;
        EXPECT_TRUE(within(5000, [&] {
            caseRouter.runOnLoop([&] { total = pool->getProcessCount(); });
            return total == 0;
        }));
        caseRouter.runOnLoop([&] {
            urgent = pool->getUrgentLimit();
            normal = pool->getNormalLimit();
            heavy = pool->getHeavyLimit();
        });
        EXPECT_EQ(c.urgent, urgent);
        EXPECT_EQ(c.normal, normal);
        EXPECT_EQ(c.heavy, heavy);
    }
}

TEST_F(PoolProcess, AProcessIgnoringTermIsKilledTenSecondsLater)
{
    start(10, 4, 20);
    request("1", "ignoreterm");
    // The answer "ignoring" shows the process now ignores SIGTERM, so the timeout below cannot end
    // it with SIGTERM alone.
    EXPECT_EQ("ignoring", answers(1)["1"]);
    request("2", "sleep 600000", 100);
    ASSERT_TRUE(busyWith(1));
    pid_t pid = snapshot().pids.at(0);
    clock.advance(101, &router);
    // The first firing at 101 lowers normal to 9. Ten more seconds bring the kill, with normal at
    // 8 and heavy at 18.
    EXPECT_TRUE(within(5000, [&] { return snapshot().normal == 9; }));
    EXPECT_FALSE(kratest::waitGone(pid, 1)) << "SIGTERM is ignored";
    clock.advance(10, &router);
    EXPECT_TRUE(kratest::waitGone(pid, 5));
    EXPECT_TRUE(notified(router, "2", KRAAccesser::kKilled));
    Snapshot after = snapshot();
    EXPECT_EQ(8, after.normal) << "lowered on both firings";
    EXPECT_EQ(18, after.heavyLimit);
    EXPECT_EQ(0u, after.total);

    // Finished requests let the limits grow back.
    for (int i = 0; i < 4; ++i)
        request("e" + std::to_string(i), "echo x");
    EXPECT_EQ(4u, answers(4).size());
    Snapshot grown = snapshot();
    EXPECT_GT(grown.normal, 8);
    EXPECT_GT(grown.heavyLimit, 18);
    EXPECT_EQ(grown.total, grown.idle);
}

TEST_F(PoolProcess, CancellationKillsTheProcessAndAnswersQueuedOnes)
{
    // With a pool of one, "queued" waits behind "running".
    start(1, 4, 20);
    request("running", "sleep 600000");
    request("queued", "echo never");
    ASSERT_TRUE(busyWith(1));
    pid_t pid = snapshot().pids.at(0);
    int found = 0;
    router.runOnLoop([&] {
        KRAMessage* cancel = newCommand("x", "", "client", "rawpool");
        // cancel returns 0 for the running request it found. The same cancel message serves both
        // calls and is destroyed after them.
        found = accesser->cancel("running", "client", cancel, false);
        accesser->cancel("queued", "client", cancel, false);
        cancel->destroy();
    });
    EXPECT_EQ(0, found);
    EXPECT_TRUE(notified(router, "queued", KRAAccesser::kCancelled));
    EXPECT_TRUE(kratest::waitGone(pid, 5));
    EXPECT_TRUE(notified(router, "running", KRAAccesser::kCancelled)) << "311";
    EXPECT_TRUE(within(5000, [&] { return snapshot().total == 0; }));
    request("after", "echo fine");
    EXPECT_EQ("fine", answers(1)["after"]);
}

// A process that cannot start (no fork, no socket pair) leaves the request
// queued; with no process of the pool to finish or end, only the pool's own
// next attempt hands it on.
TEST_F(PoolProcess, AFailedStartIsTriedAgainThoughNothingElseHappens)
{
    struct Failing : KRAAccesserPool {
        using KRAAccesserPool::KRAAccesserPool;
        KRATransport* opStart() override
        {
            // Attempts 1 and 2 fail; the third starts a real process.
            return ++attempts < 3 ? nullptr : KRAAccesserPool::opStart();
        }
        int attempts = 0;
    };
    struct FailingFactory : PoolRawFactory {
        FailingFactory() : PoolRawFactory("rawpool", 4, 4, 4) {}
        KRAAccesser* newAccesser(KRAOperator* owner) override
        {
            return new Failing(owner, this, 4, 4, 4);
        }
    };
    factory = std::make_unique<FailingFactory>();
    router.start();
    auto* failing = static_cast<Failing*>(router.addAccesser(factory.get()));
    ASSERT_NE(nullptr, failing);
    client = std::make_unique<TestClient>(&router, "client");
    ASSERT_TRUE(request("1", "echo up"));
    // Each failed attempt is followed by one advance of kRestartSeconds, so the count reaches 3
    // with no other event.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        int attempts = 0;
        router.runOnLoop([&] { attempts = failing->attempts; });
        EXPECT_EQ(attempt, attempts);
        if (attempt < 3)
            clock.advance(KRAAccesser::kRestartSeconds, &router);
    }
    EXPECT_EQ("up", answers(1)["1"]);
}

TEST_F(PoolProcess, AFullQueueDropsTheLastAndRefusesALowerNewcomer)
{
    start(1, 4, 20, 2);
    request("running", "sleep 200");
    ASSERT_TRUE(busyWith(1));
    EXPECT_TRUE(request("q1", "echo 1", 0, 100));
    EXPECT_TRUE(request("q2", "echo 2", 0, 100));
    // Smaller priority numbers rank higher here. q3 at 50 enters the full queue of two at 100 by
    // dropping the last, q2, while q4 at 200 is refused and request returns false.
    EXPECT_TRUE(request("q3", "echo 3", 0, 50)); // q2 goes
    EXPECT_FALSE(request("q4", "echo 4", 0, 200));
    EXPECT_TRUE(notified(router, "q2", KRAAccesser::kDropped)) << "306";
    EXPECT_TRUE(notified(router, "q4", kratest::kRefused)) << "305";
    // The three answers are running, q1 and q3.
    std::map<std::string, std::string> seen = answers(3);
    EXPECT_EQ(3u, seen.size());
    EXPECT_EQ("3", seen["q3"]);
    EXPECT_EQ("1", seen["q1"]);
}

TEST_F(PoolProcess, OneOfFourKilledTheOthersAndTheQueueComplete)
{
    start(4, 4, 20);
    // Four busy for longer than a loaded machine takes from the first start
    // to the kill: a process that had ended its sleep would already serve
    // q1, and the kill would take that answer instead.
    for (int i = 0; i < 4; ++i)
        request("busy" + std::to_string(i), "sleep 1500");
    request("q1", "echo one");
    request("q2", "echo two");
    ASSERT_TRUE(busyWith(4));
    std::vector<pid_t> pids = snapshot().pids;
    std::set<pid_t> before(pids.begin(), pids.end());
    ASSERT_EQ(0, ::kill(pids[0], SIGKILL));
    // Five answers: the three busy requests that survive, plus q1 and q2.
    std::map<std::string, std::string> seen = answers(5);
    EXPECT_EQ(5u, seen.size());
    EXPECT_EQ("one", seen["q1"]);
    EXPECT_EQ("two", seen["q2"]);
    std::vector<kratest::Notification> told = router.notifications();
    EXPECT_EQ(1, std::count_if(told.begin(), told.end(),
                               [](const kratest::Notification& n) {
                                   return n.code == KRAAccesser::kLost && n.answer == 304;
                               }))
        << "the killed process's requester";
    EXPECT_TRUE(within(5000, [&] { return snapshot().busy == 0; }));
    Snapshot after = snapshot();
    EXPECT_EQ(after.total, after.idle);
    bool replaced = std::any_of(after.pids.begin(), after.pids.end(),
                                [&](pid_t pid) { return !before.count(pid); });
    // Either a new pid appears among the processes, or the pool settled at the three survivors.
    EXPECT_TRUE(replaced || after.total == 3) << "a replacement starts when one is needed";
}

// Requests with random outcomes through a pool of four: every request ends
// exactly once, and the pool leaves no process, descriptor or zombie
// behind. Everything runs on the loop thread while the test thread only
// waits, so that no fork meets a lock this thread holds.
TEST_F(PoolProcess, RandomOutcomesLeaveNothingBehind)
{
    // 1000 requests, with at most 64 unanswered at once.
    const int total = 1000, inFlight = 64;
    router.keepReceived(); // answers for "client": no client accesser takes them
    factory = std::make_unique<PoolRawFactory>("rawpool", 4, 4, 4);
    router.start();
    accesser = static_cast<KRAAccesserPool*>(router.addAccesser(factory.get()));
    ASSERT_NE(nullptr, accesser);
    router.runOnLoop([&] { accesser->setQueueLimit(256); });
    std::vector<int> before = kratest::openDescriptors(getpid());

    // rand_r with a fixed seed draws the same sequence on every run.
    unsigned int seed = 57;
    int sent = 0, answered = 0, lost = 0, rounds = 0;
    std::vector<std::string> toCancel;
    // The round cap bounds the run if some request never ends.
    while (answered + lost < total && rounds < 200000) {
        ++rounds;
        router.runOnLoop([&] {
            for (KRAMessage* message : router.takeReceived()) {
                ++answered;
                message->destroy();
            }
            lost = 0;
            // Recomputed from the full notification list each round, counting every code except
            // queued and started.
            for (const kratest::Notification& n : router.notifications())
                if (n.code != KRAAccesser::kQueued && n.code != KRAAccesser::kStarted)
                    ++lost;
            for (const std::string& id : toCancel) {
                KRAMessage* cancel = newCommand("x", "", "client", "rawpool");
                accesser->cancel(id, "client", cancel, false);
                cancel->destroy();
            }
            toCancel.clear();
            while (sent < total && sent - answered - lost < inFlight) {
                std::string id = std::to_string(sent++);
                int pick = static_cast<int>(rand_r(&seed) % 100);
                // pick 0-79 gives "usleep 0" and 80-96 gives "bogus". 97 gives a sleep with a
                // timeout of 2, 98 a sleep that is cancelled next round, and 99 "kill".
                const char* command = pick < 80   ? "usleep 0"
                                      : pick < 97 ? "bogus" // answered "unknown"
                                      : pick < 99 ? "sleep 600000"
                                                  : "kill";
                KRAMessage* message = newCommand(id, command, "client", "rawpool");
                if (pick == 97)
                    message->setTimeout(2); // timed out
                else if (pick == 98)
                    toCancel.push_back(id);
                router.route(accesser, message);
            }
            // Every 50 rounds the clock moves 3 seconds, past the timeout of 2.
            if (rounds % 50 == 0)
                clock.advance(3);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(total, answered + lost);
    ASSERT_TRUE(within(10000, [&] {
        Snapshot s = snapshot();
        return s.busy == 0 && s.total == s.idle;
    }));
    Snapshot after = snapshot();
    EXPECT_EQ(0u, after.heavy);
    for (pid_t pid : after.pids)
        EXPECT_TRUE(kratest::processAlive(pid)) << pid;
    EXPECT_TRUE(within(10000, [] { return zombieChildren() == 0; }));
    // Expects exactly one more open descriptor per idle pool process than before the run.
    EXPECT_TRUE(within(
        10000,
        [&] { return kratest::openDescriptors(getpid()).size() == before.size() + after.idle; }))
        << kratest::openDescriptors(getpid()).size() << " vs " << before.size() << " + "
        << after.idle;
}
