/*
 * Exercises the two accesser kinds built on the base accesser: KRAAccesserOnce, which writes to
 * one end of a socket pair, and KRAAccesserSingle, which keeps one operator process for its
 * factory and starts it again on a fake clock. OnceLink leaves the router loop stopped, so a test
 * can see what a send writes by itself before router.start() hands the rest to the loop. The
 * SingleAccesser fixture starts the router, adds the rawop accesser and one client, and moves time
 * only through FakeClock::advance. The tests read or change a running accesser's state by posting
 * work through router.runOnLoop.
 */
#include "common/AutoDestroy.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRAIOPipe.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/support/RawOperator.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using kratest::FakeClock;
using kratest::newCommand;
using kratest::notified;
using kratest::Peer;
using kratest::within;
using kratest::rawFactory;
using kratest::RawOpFactory;
using kratest::TestClient;
using kratest::TestRouter;

namespace {

// A once-accesser on one end of a pair whose other end the test reads; the
// router's loop does not run until the test starts it.
struct OnceLink {
    // ends[0] becomes the accesser's descriptor and ends[1] the Peer's. sync is passed to
    // KRAAccesserOnce unchanged: in the tests below, 1 writes at once when the transport is free,
    // and 0 leaves every message to the loop.
    explicit OnceLink(int sync)
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        once = new KRAAccesserOnce(ends[0], &router, sync);
        peer.reset(new Peer(ends[1]));
    }
    ~OnceLink()
    {
        // Deletion is posted to the loop, so it happens on the loop's side whether or not the test
        // started the router. The router member is destroyed only after this body, because members
        // are destroyed in reverse order of declaration.
        router.runOnLoop([this] { delete once; });
    }
    // An earlier message still being written: more than the socket takes
    // while the peer does not read, so the transport stays busy.
    void occupy(const std::string& id)
    {
        // Bypasses the accesser's queue and hands the message straight to its transport, so a
        // later send finds the transport busy.
        once->getTransport()->send(bigMessage(id), false);
    }
    static KRAMessage* bigMessage(const std::string& id)
    {
        // The payload is 1 << 20 = 1048576 characters of 'x' after the word echo.
        return newCommand(id, "echo " + std::string(1 << 20, 'x'), "a", "b");
    }

    // Declared first, so it is built before the constructor passes &router and is destroyed after
    // peer.
    TestRouter router;
    int ends[2] = {-1, -1};
    // Raw pointer, freed only by the delete the destructor posts.
    KRAAccesserOnce* once;
    std::unique_ptr<Peer> peer;
};

} // namespace

TEST(OnceAccesser, SyncWritesAtOnceUnlessAnEarlierWriteIsPending)
{
    OnceLink link(1);
    EXPECT_TRUE(link.once->send(newCommand("1", "echo", "a", "b")));
    EXPECT_EQ(link.peer->next(0), "1"); // written before any loop turn
    // From here the transport holds message 2, so message 3 cannot be written and stays in the
    // queue.
    link.occupy("2");
    EXPECT_TRUE(link.once->send(newCommand("3", "echo", "a", "b")));
    EXPECT_EQ(link.once->getQueueSize(), 1u);
    // Once the loop runs, it finishes the big message and then writes the queued one, so the peer
    // sees 2 before 3.
    link.router.start();
    EXPECT_EQ(link.peer->next(), "2");
    EXPECT_EQ(link.peer->next(), "3");
}

TEST(OnceAccesser, WithoutSyncEveryMessageWaitsForTheLoop)
{
    OnceLink link(0);
    // Returns at once although the peer reads nothing: the pipe holds the rest.
    EXPECT_TRUE(link.once->send(OnceLink::bigMessage("1")));
    // The transport still holds the message; the loop writes it after start().
    EXPECT_TRUE(link.once->getTransport()->getBusy());
    link.router.start();
    EXPECT_EQ(link.peer->next(), "1");
}

TEST(OnceAccesser, BusyWithAFullQueueRefusesAndReleases)
{
    OnceLink link(1);
    // With a limit of 1, the queue takes message 2 behind the busy transport and has no room for
    // message 3, so send returns false.
    link.once->setQueueLimit(1);
    link.occupy("1");
    EXPECT_TRUE(link.once->send(newCommand("2", "echo", "a", "b")));
    EXPECT_FALSE(link.once->send(newCommand("3", "echo", "a", "b"))); // released: LSan sees it
    EXPECT_EQ(link.once->getQueueSize(), 1u);
}

TEST(OnceAccesser, ReceiveReturnsTheNextMessage)
{
    OnceLink link(1);
    link.peer->write(newCommand("next", "echo", "a", "b"));
    // receive reads from the accesser's own end directly, although the router loop was never
    // started.
    KRAMessage* message = link.once->receive();
    ASSERT_NE(message, nullptr);
    std::string id;
    message->getID(&id);
    EXPECT_EQ(id, "next");
    message->destroy();
}

TEST(OnceAccesser, TerminateWithoutMessageOrTransportDoesNothing)
{
    OnceLink link(1);
    TestRouter& router = link.router;
    auto* single = new KRAAccesserSingle(&router, &rawFactory());
    // Both kinds return -1 when given no message. The once-accesser does so even with its
    // transport; the single accesser has no transport because it was never added to the router.
    EXPECT_EQ(link.once->terminate(nullptr, link.once->getTransport()), -1);
    EXPECT_EQ(single->terminate(nullptr, nullptr), -1);
    EXPECT_EQ(link.once->getQueueSize() + single->getQueueSize(), 0u);
    delete single;
}

TEST(OnceAccesser, ALostLinkIsNeverRestarted)
{
    FakeClock clock;
    TestRouter router;
    router.start();
    { TestClient client(&router, "gone"); }
    // The loss is recorded asynchronously, so the test polls for it.
    ASSERT_TRUE(within(5000, [&] { return !router.lost().empty(); }));
    EXPECT_EQ(router.lost(), std::vector<std::string>{"gone"});
    // A full restart period later, no accesser is registered under the lost name, unlike the
    // single accesser's process in the cases below.
    clock.advance(KRAAccesserSingle::kRestartSeconds, &router);
    EXPECT_EQ(router.accesser("gone"), nullptr);
}

namespace {

// rawop's single accesser on a router whose clock the test moves, and one client.
class SingleAccesser : public testing::Test {
protected:
    // The client member is already constructed when this runs, because member initializers finish
    // before SetUp.
    void SetUp() override
    {
        router.start();
        rawop = static_cast<KRAAccesserSingle*>(router.addAccesser(&rawFactory()));
        ASSERT_NE(rawop, nullptr);
    }

    // Returns -1 while the accesser has no process, as the restart case checks.
    pid_t process() { return router.processOf(rawop); }

    // Declared before the router, so the router and client are built while the fake clock exists
    // and are destroyed before it.
    FakeClock clock;
    TestRouter router;
    TestClient client{&router, "client"};
    KRAAccesserSingle* rawop = nullptr;
};

} // namespace

TEST_F(SingleAccesser, ALostProcessComesBackAfterThreeSecondsAndTakesTheQueue)
{
    pid_t first = process();
    // The kill command ends rawop's process, and the router then reports the request as lost.
    ASSERT_TRUE(client.send(newCommand("k", "kill", "client", "rawop")));
    ASSERT_TRUE(notified(router, "k", KRAAccesser::kLost));
    // With no process, the next request can only wait, and it is told that it is queued.
    ASSERT_TRUE(client.send(newCommand("q", "echo waited", "client", "rawop")));
    ASSERT_TRUE(notified(router, "q", KRAAccesser::kQueued));
    // One second short of the restart period, the process is still absent. The final second starts
    // a new process, which takes the queued request.
    clock.advance(KRAAccesserSingle::kRestartSeconds - 1, &router);
    EXPECT_EQ(process(), -1);
    clock.advance(1, &router);
    KRAMessage* answer = client.receive();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(kratest::valueOf(answer), "waited");
    answer->destroy();
    // The process is a new one, not the killed one.
    EXPECT_NE(process(), first);
    EXPECT_GT(process(), 0);
}

TEST_F(SingleAccesser, ACancelledRequestsProcessGetsTheCopyAndLives)
{
    pid_t pid = process();
    ASSERT_TRUE(client.send(newCommand("s", "sleep 200", "client", "rawop")));
    // Waits until the sleep request is outstanding on the transport. The count is read on the loop
    // thread because the accesser belongs to that thread.
    ASSERT_TRUE(within(5000, [&] {
        size_t outstanding = 0;
        router.runOnLoop([&] { outstanding = rawop->countOutstanding(rawop->getTransport()); });
        return outstanding == 1;
    }));
    KRAMessage* cancel = newCommand("s", "header", "client", "rawop");
    int result = 1;
    // cancel returns 0 here, while the sleep request is running.
    router.runOnLoop([&] { result = rawop->cancel("s", "client", cancel, false); });
    cancel->destroy();
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(client.send(newCommand("x", "echo after", "client", "rawop")));
    std::vector<std::string> values;
    // Stops after three answers, or when receive returns none.
    for (KRAMessage* answer; values.size() < 3 && (answer = client.receive());) {
        values.push_back(kratest::valueOf(answer));
        answer->destroy();
    }
    // Three answers arrive in this order, the last being the echo sent after the cancel. The
    // process id is unchanged, so the cancel did not end the process.
    EXPECT_EQ(values, (std::vector<std::string>{"slept", "0 -6000", "after"}));
    EXPECT_EQ(process(), pid);
}

TEST_F(SingleAccesser, AFailedStartIsTriedAgainEveryThreeSeconds)
{
    // Failing makes its first two starts return nullptr and lets the third fall through to the
    // real opStart.
    struct Failing : KRAAccesserSingle {
        using KRAAccesserSingle::KRAAccesserSingle;
        KRATransport* opStart() override
        {
            ++attempts;
            return attempts < 3 ? nullptr : KRAAccesserSingle::opStart();
        }
        int attempts = 0;
    };
    struct FailingFactory : RawOpFactory {
        FailingFactory() : RawOpFactory("failing") {}
        KRAAccesser* newAccesser(KRAOperator* owner) override { return new Failing(owner, this); }
    } factory;
    // The first start fails, so addAccesser returns nullptr, yet the accesser stays registered
    // under the factory's name.
    EXPECT_EQ(router.addAccesser(&factory), nullptr);
    auto* failing = static_cast<Failing*>(router.accesser("failing"));
    // Each restart period brings one more attempt: the count is 2 after the first advance and 3
    // after the second, and the third attempt succeeds.
    for (int attempt = 2; attempt <= 3; ++attempt) {
        clock.advance(KRAAccesserSingle::kRestartSeconds, &router);
        int attempts = 0;
        router.runOnLoop([&] { attempts = failing->attempts; });
        EXPECT_EQ(attempts, attempt);
    }
    // The third start gave a working process that answers echo.
    EXPECT_EQ(client.call("failing", "1", "echo up"), "up");
}

namespace {

// A configuration for the owner "director" (a protocol name: the copy
// travels in the binary form) with queue limits in the named sections.
KRAMessage* configuration(const std::vector<std::pair<std::string, int>>& sections)
{
    // Each newChild moves the cursor into the new node, so the chain ends at
    // data/director/configuration. Each section is entered, given its queue value and left again
    // by seekUp. For {"server", 7} this yields data/director/configuration/server/queue = 7.
    KRAMessage* message = kratest::newRequest("", 0, 0, "director", "");
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->newChild("data", "");
    cursor->newChild("director", "");
    cursor->newChild("configuration", "");
    for (const auto& section : sections) {
        cursor->newChild(section.first, "");
        cursor->putValue(section.second, "queue");
        cursor->seekUp();
    }
    return message;
}

} // namespace

TEST(SingleAccesserConfiguration, QueueLimitFromItsSectionOrDefaultSingle)
{
    struct Case {
        std::vector<std::pair<std::string, int>> sections;
        int limit;
    };
    // Trace: default_single alone gives 5. A section named after the factory, server, wins over
    // default_single and gives 7. An unrelated section such as pool leaves the factory default in
    // place.
    const Case cases[] = {
        {{{"default_single", 5}}, 5},
        {{{"default_single", 5}, {"server", 7}}, 7},
        {{{"pool", 9}}, KRAOpFactory::kDefaultQueueLimit},
    };
    for (const Case& which : cases) {
        TestRouter router;
        // The router's ID matches the owner named in the configuration.
        router.setID("director");
        KRAMessage* conf = configuration(which.sections);
        router.setConfiguration(conf);
        conf->destroy();
        RawOpFactory server("server");
        KRAAccesserSingle single(&router, &server);
        EXPECT_EQ(single.reconfigure(), 0); // no process to send it to
        EXPECT_EQ(single.getQueueLimit(), which.limit);
    }
}

TEST(SingleAccesserConfiguration, ReconfigureSendsTheWholeConfiguration)
{
    TestRouter router;
    router.setID("director");
    KRAMessage* conf = configuration({{"default_single", 5}});
    router.setConfiguration(conf);
    conf->destroy();
    router.start();
    auto* single = static_cast<KRAAccesserSingle*>(router.addAccesser(&rawFactory()));
    ASSERT_NE(single, nullptr);
    TestClient client(&router, "client");
    EXPECT_EQ(client.call("rawop", "1", "configs"), "0"); // the fork carried it
    int sent = 0;
    // reconfigure runs on the loop. It returns 1 here, where a process exists, and 0 in the case
    // above, where there is none. The operator's count then reads 1.
    router.runOnLoop([&] { sent = single->reconfigure(); });
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(client.call("rawop", "2", "configs"), "1");
}

TEST(SingleAccesserLeaks, ManyRequestsThenManyProcessesLeaveNothingBehind)
{
    // A snapshot of this process's open descriptors, compared exactly at the end.
    std::vector<int> before = kratest::openDescriptors(getpid());
    {
        TestRouter router;
        router.start();
        auto* single = static_cast<KRAAccesserSingle*>(router.addAccesser(&rawFactory()));
        ASSERT_NE(single, nullptr);
        TestClient client(&router, "client");
        // Requests go in windows below the queue limit: the operator is never
        // idle between two, and each answer is still checked in order.
        const int window = KRAOpFactory::kDefaultQueueLimit / 2;
        for (int first = 0; first < 10000; first += window) {
            for (int i = first; i < first + window; ++i)
                ASSERT_TRUE(client.send(newCommand(std::to_string(i), "echo x", client.name(), "rawop")));
            for (int i = first; i < first + window; ++i) {
                // Generous: this case counts leaks, not latency, and shares
                // the machine with every other case.
                auto_destroy<KRAMessage> answer(client.receive(30000));
                ASSERT_TRUE(answer.get()) << i;
                std::string id;
                answer->getID(&id);
                EXPECT_EQ(id, std::to_string(i));
                ASSERT_EQ(kratest::valueOf(answer.get()), "x") << i;
            }
        }
        // Each start forks the whole sanitized test program (tens of
        // milliseconds apiece); a descriptor or child left by any one start
        // already breaks the exact comparisons below, so a hundred show it
        // as well as a thousand did.
        for (int i = 0; i < 100; ++i) {
            pid_t pid = -1;
            router.runOnLoop([&] {
                // opStart is called on the loop thread. Its transport is then taken down by hand
                // in this order and destroyed, so whatever the start opened is closed here.
                KRATransport* started = single->opStart();
                if (!started)
                    return;
                // Read before terminate, so the child can be waited for below.
                pid = started->getPid();
                started->terminate();
                started->copy();
                started->disconnect();
                started->close(0);
                started->destroy();
            });
            ASSERT_GT(pid, 0) << i;
            int status = 0;
            // Reaps the child within the 5000 limit, so it does not show up in childrenOf.
            ASSERT_EQ(KRAChildLauncher::wait(pid, 5000, &status), KRAChildLauncher::kEnded) << i;
        }
    }
    // The router and client were destroyed when the block above ended, so their teardown is
    // counted too.
    EXPECT_EQ(kratest::openDescriptors(getpid()), before);
    EXPECT_EQ(kratest::childrenOf(getpid()), std::vector<pid_t>{});
}
