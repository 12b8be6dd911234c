/*
 * Unit tests of a process pool, driven through FakePool from the test thread while the router's
 * loop is stopped. Requests enter through pool.send. A process's answers, reports and sub-requests
 * come back through handleIncoming, and timeouts, lost sockets and reconfigurations are forced
 * with handleTimeout, lose and reconfigureAndReap. The checks then read the pool's counters, its
 * limits per priority class, each FakeProcess's timer and terminate count, and the codes
 * TestRouter recorded per request ID. Every pool a test builds shares the fixture's router and
 * factory.
 */
#include "common/AutoDestroy.h"
#include "common/Logger.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAPoolHooks.h"
#include "runtime/support/PoolTestSupport.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using kralibtest::TreeBuilder;
using kratest::FakePool;
using kratest::FakeProcess;
using kratest::newRequest;
using kratest::Peer;
using kratest::TestFactory;
using kratest::TestRouter;

namespace {

// The router's loop is not running: the test thread drives the pool, and
// messages from a "process" are handed to handleIncoming directly.
class Pool : public testing::Test {
protected:
    // The codes the router recorded for id, in the order they arrived; empty when none did.
    std::vector<int> codesOf(const std::string& id) { return router.codesFor(id); }

    // A request of priority with timeout (0: none).
    bool request(FakePool& pool, const std::string& id, int priority, int timeout = 0)
    {
        // A timeout of 0 leaves the message's own timeout unset; the result is pool.send's.
        KRAMessage* message = newRequest(id, priority);
        if (timeout)
            message->setTimeout(timeout);
        return pool.send(message);
    }

    // A message from a process: answer, report or sub-request.
    void fromProcess(FakePool& pool, KRATransport* transport, const std::string& id, int type,
                     const std::string& notation = "")
    {
        // Priority 0, origin "server" and target "client"; notation's nodes are added below the
        // root before the message is handed on.
        KRAMessage* message = newRequest(id, 0, type, "server", "client");
        KRAMessageIteratorPtr cursor(message->newIterator());
        if (!notation.empty())
            TreeBuilder::add(cursor.get(), notation);
        // The cursor is released before handleIncoming takes the message.
        cursor.reset();
        pool.handleIncoming(message, transport);
    }

    // What getFreeTransport logged while fn ran.
    template <class Fn>
    std::string logged(Fn fn)
    {
        // The level is raised to warnings for fn's run and restored afterwards, which also undoes
        // any level fn sets inside itself.
        int level = debug_level;
        debug_level = KRA_LOG_WARNING;
        testing::internal::CaptureStderr();
        fn();
        std::string text = testing::internal::GetCapturedStderr();
        debug_level = level;
        return text;
    }

    // The owner is "director" and the pool "server": protocol names, as a
    // configuration is built in the binary form.
    void configure(const std::string& notation)
    {
        // A notation TreeBuilder cannot parse fails the test with the notation shown and leaves
        // the router's configuration unchanged.
        auto_destroy<KRAMessage> configuration(TreeBuilder::packet(notation));
        ASSERT_TRUE(configuration.get()) << notation;
        router.setConfiguration(configuration.get());
    }

    // Each configuration in these tests names this ID under data/director.
    void SetUp() override { router.setID("director"); }

    TestRouter router;
    TestFactory factory{"server"};
};

int srcIndex(KRAMessage* message)
{
    // Stays -1 when the message has no src/index node.
    int index = -1;
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->getValue(&index, "src/index");
    return index;
}

} // namespace

// ---- classes and time limits ------------------------------------------------------------

TEST_F(Pool, PriorityClassesAndTimeLimits)
{
    // Pool sizes 10 normal, 4 urgent and 20 heavy, in the argument order the later tests rely on.
    FakePool pool(&router, &factory, 10, 4, 20);
    struct Case {
        int priority, timeout, expected;
    } cases[] = {
        {-10000, 10, -4000}, {2500, 301, 4500},   {2500, 300, 500},    {-2500, 100, -500},
        {7, 30, -3993},      {1999, 100, 1999},   {-1999, 100, -1999}, {2000, 100, 0},
        {-2000, 100, 0},     {-9999, 100, -1999}, {-10000, 100, 0},    {0, 31, 0},
        {5, -1, 4005}, // a negative timeout is huge when unsigned: heavy
    };
    // Each row is priority, timeout and expected result. The timeout picks the row's outcome: 2500
    // gives 4500 with 301 but 500 with 300, and 7 with 30 gives -3993, while 0 with 31 stays 0.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, pool.recalculatePriority(c.priority, c.timeout))
            << c.priority << " " << c.timeout;

    // Class bounds from the rows: 2000 and up is heavy, -1999 to 1999 normal, -9999 to -2000
    // urgent, and -10000 and below emergency, with time limits of 360000, 300, 30 and INT_MAX.
    struct Class {
        int priority;
        bool heavy, normal, urgent, emergency;
        int limit;
    } classes[] = {
        {2000, true, false, false, false, 360000},    {1999, false, true, false, false, 300},
        {-1999, false, true, false, false, 300},      {-2000, false, false, true, false, 30},
        {-9999, false, false, true, false, 30},       {-10000, false, false, false, true, INT_MAX},
        {-20000, false, false, false, true, INT_MAX},
    };
    for (const Class& c : classes) {
        EXPECT_EQ(c.heavy, isHeavy(c.priority)) << c.priority;
        EXPECT_EQ(c.normal, isNormal(c.priority)) << c.priority;
        EXPECT_EQ(c.urgent, isUrgent(c.priority)) << c.priority;
        EXPECT_EQ(c.emergency, isEmergency(c.priority)) << c.priority;
        auto_destroy<KRAMessage> message(newRequest("m", c.priority));
        EXPECT_EQ(c.limit, pool.getTimeoutLimit(message.get())) << c.priority;
    }
}

// ---- choosing a process ------------------------------------------------------------------

TEST_F(Pool, LimitsPerClassWithPoolTwoAndUrgentPoolFour)
{
    // Two normal and four urgent processes. n3 waits, u1 and u2 take processes three and four, u3
    // waits, and the emergency e1 starts a fifth while two requests still queue.
    FakePool pool(&router, &factory, 2, 4, 20);
    request(pool, "n1", 0);
    request(pool, "n2", 0);
    EXPECT_EQ(2u, pool.getBusyCount());
    std::string log = logged([&] { request(pool, "n3", 0); });
    EXPECT_NE(std::string::npos, log.find("Transports exceeded\n")) << log;
    EXPECT_EQ(1u, pool.getQueueSize());

    // The urgent pool of 4 counts the two normal processes too, so only two urgent ones fit.
    log = logged([&] { request(pool, "u1", -3000); });
    EXPECT_EQ(3u, pool.getProcessCount()) << "an urgent request gets a third process";
    EXPECT_EQ(1u, pool.getQueueSize());
    request(pool, "u2", -3000);
    EXPECT_EQ(4u, pool.getProcessCount());
    log = logged([&] { request(pool, "u3", -3000); });
    EXPECT_NE(std::string::npos, log.find("Urgent transports exceeded\n")) << log;
    EXPECT_EQ(4u, pool.getProcessCount());
    EXPECT_EQ(2u, pool.getQueueSize());

    request(pool, "e1", -20000); // emergency: past every limit
    EXPECT_EQ(5u, pool.getProcessCount());
    EXPECT_EQ(5u, pool.getBusyCount());
    EXPECT_EQ(2u, pool.getQueueSize());
}

TEST_F(Pool, HeavyLimitAndTheRepairOfADesynchronizedCount)
{
    // A heavy pool of 1, so h2 waits behind h1.
    FakePool pool(&router, &factory, 4, 4, 1);
    request(pool, "h1", 2500);
    EXPECT_EQ(1u, pool.getHeavyCount());
    std::string log = logged([&] { request(pool, "h2", 2500); });
    EXPECT_NE(std::string::npos, log.find("Heavy transports exceeded\n")) << log;
    EXPECT_EQ(1u, pool.getQueueSize());

    // The count says a second heavy request runs where none does: the next
    // heavy request repairs it.
    FakePool desync(&router, &factory, 4, 4, 1);
    request(desync, "n", 0);
    // With only a normal request running, the forced heavy count of 1 disagrees with the real
    // number of heavy processes.
    desync.setHeavyCount(1);
    log = logged([&] {
        // A level set only for this call, under which the desynchronization message is expected on
        // stderr.
        debug_level = 0;
        request(desync, "h3", 2500);
    });
    EXPECT_NE(std::string::npos, log.find("Heavy count is desynchronized: counted 1 real\t0"))
        << log;
    // The count is repaired to the real 0 and then raised by h3 to 1; n and h3 make two busy
    // processes.
    EXPECT_EQ(1u, desync.getHeavyCount());
    EXPECT_EQ(2u, desync.getBusyCount());
}

// A message routed to a busy heavy process by its index leaves the process
// in the class of the request it took from the queue, also while the write,
// done at once, lets the queue hand out its next request.
TEST_F(Pool, AMessageRoutedByIndexKeepsTheHeavyLimit)
{
    // A normal pool of 2 and a heavy pool of 1. h1 fills the heavy pool, and its sub-request s1
    // makes its process known by index 1.
    FakePool pool(&router, &factory, 2, 4, 1);
    request(pool, "h1", 2500);
    FakeProcess* heavy = pool.started(0);
    fromProcess(pool, heavy, "s1", KRA_MSG_MORE | KRA_MSG_REQUEST); // index 1
    request(pool, "h2", 2500);
    ASSERT_EQ(1u, pool.getQueueSize()) << "the heavy pool is 1";
    // Neither a normal nor an emergency message routed by index may move the process out of h1's
    // class at 2500, nor let the queued h2 start.
    for (int priority : {0, -12000}) {
        KRAMessage* routed = TreeBuilder::packet("dst/index=1");
        routed->setID("r" + std::to_string(priority));
        routed->setType(KRA_MSG_REQUEST);
        routed->setPriority(priority);
        std::string log = logged([&] { EXPECT_TRUE(pool.send(routed)); });
        EXPECT_EQ(std::string::npos, log.find("desynchronized")) << log;
        EXPECT_EQ(2500, heavy->getPriority());
        EXPECT_EQ(1u, pool.busyHeavy()) << "busy heavy processes, routed " << priority;
        EXPECT_EQ(1u, pool.getHeavyCount());
        EXPECT_EQ(1u, pool.getBusyCount());
        EXPECT_EQ(1u, pool.getQueueSize()) << "h2 still waits";
    }
}

TEST_F(Pool, ARequestWithATimeoutArmsItsProcessAtOnce)
{
    kratest::FakeClock clock;
    FakePool pool(&router, &factory, 2, 4, 20);
    // timed asks for 100 ticks; untimed gets the pool's default period of 10.
    request(pool, "timed", 0, 100);
    request(pool, "untimed", 0);
    FakeProcess* timed = pool.started(0);
    FakeProcess* untimed = pool.started(1);
    EXPECT_TRUE(timed->isTimerArmed());
    EXPECT_EQ(100u, timed->period);
    EXPECT_EQ(kratest::FakeClock::now() + 100, timed->next);
    EXPECT_FALSE(untimed->isTimerArmed()) << "the default timeout runs from the first message";
    EXPECT_EQ(10u, untimed->period);

    // Each message gives the process its full period again; a timeout
    // report changes the period.
    for (int i = 0; i < 5; ++i) {
        // Two ticks pass before each message, yet next is always now + 10. Each message restarts
        // the period rather than letting the timer run down.
        clock.advance(2);
        fromProcess(pool, untimed, "untimed", KRA_MSG_MORE);
        EXPECT_EQ(kratest::FakeClock::now() + 10, untimed->next);
    }
    EXPECT_TRUE(untimed->isTimerArmed());
    // Type 0 is the final answer, so the process goes idle and its timer stops.
    fromProcess(pool, untimed, "untimed", 0);
    EXPECT_FALSE(untimed->isTimerArmed()) << "an idle process has no timer";
    EXPECT_FALSE(pool.isBusy(untimed));
}

TEST_F(Pool, TimeoutReportsAreCappedByTheClass)
{
    struct Case {
        int priority, reported;
        unsigned int period;
    } cases[] = {
        {0, 1000, 300},   {0, 0, 300},          {0, 50, 50},     {2500, 1000, 1000},
        {-3000, 100, 30}, {-20000, 1000, 1000}, {-20000, 0, 10}, // 0 keeps the period
    };
    // Each row uses a fresh pool. A reported 1000 is capped to 300 for a normal request, and an
    // urgent report of 100 is capped to 30. Heavy and emergency requests keep 1000, and 50 stays
    // under the normal cap. A report of 0 gives 300 for a normal request but keeps the default 10
    // for an emergency one.
    for (const Case& c : cases) {
        FakePool pool(&router, &factory, 2, 4, 20);
        request(pool, "r", c.priority);
        FakeProcess* process = pool.started(0);
        KRAMessage* report = newRequest("r", 0, KRA_MSG_MORE | KRA_MSG_TIMEOUT, "op", "client");
        report->setTimeout(c.reported);
        pool.handleIncoming(report, process);
        EXPECT_EQ(c.period, process->period) << c.priority << " " << c.reported;
        EXPECT_TRUE(process->isTimerArmed());
    }
    // Timeout reports (MORE|TIMEOUT) are consumed by the pool and never forwarded to the router.
    EXPECT_TRUE(router.receivedIDs().empty()) << "reports go no further";
}

// ---- returning processes and configuration -------------------------------------------

TEST_F(Pool, SurplusAndOldProcessesEndWhenTheyFinish)
{
    FakePool pool(&router, &factory, 1, 4, 20);
    request(pool, "n1", 0);
    // -3000 is urgent, so the pool of 1 does not hold it back.
    request(pool, "u1", -3000); // a second process, past the pool
    FakeProcess* surplus = pool.started(1);
    // The finished surplus process is told to end once, but it counts as busy until lose drops it.
    fromProcess(pool, surplus, "u1", 0);
    EXPECT_EQ(1, surplus->terms);
    EXPECT_TRUE(pool.isBusy(surplus)) << "busy until its socket closes";
    EXPECT_EQ(2u, pool.getProcessCount());
    pool.lose(surplus);
    EXPECT_EQ(1u, pool.getProcessCount());

    // The new configuration starts a new generation. n1's process, started under the old one, is
    // ended after its answer even though a pool of 3 would keep it.
    configure("data/director/configuration/server/pool=3");
    ASSERT_EQ(0, pool.reconfigureAndReap());
    FakeProcess* old = pool.started(0);
    fromProcess(pool, old, "n1", 0);
    EXPECT_EQ(1, old->terms) << "started before the configuration";
    pool.lose(old);
    EXPECT_EQ(0u, pool.getProcessCount());
}

TEST_F(Pool, ReconfigureEndsIdleProcessesAndReadsTheSection)
{
    // a finishes and its process goes free; b's process stays busy.
    FakePool pool(&router, &factory, 2, 4, 20);
    request(pool, "a", 0);
    request(pool, "b", 0);
    fromProcess(pool, pool.started(0), "a", 0);
    ASSERT_EQ(1u, pool.getFreeCount());

    // The state below shows normal_limit 5, so the section read is default_pool, not the one named
    // pool.
    configure("data/director/configuration{pool/pool=9,default_pool{pool=5,heavy_pool=0,"
              "comeback_ratio=-3,default_timeout=7,kill_timeout=12,queue=8}}");
    // Reconfiguring ends the free process at once, leaving free count 0 and one process, and sets
    // the generation to 1.
    EXPECT_EQ(0, pool.reconfigureAndReap());
    EXPECT_EQ(1, pool.getGeneration());
    EXPECT_EQ(0u, pool.getFreeCount());
    EXPECT_EQ(1u, pool.getProcessCount());
    EXPECT_TRUE(pool.isBusy(pool.started(1))) << "busy ones run on";
    EXPECT_EQ(0, pool.started(1)->terms);

    auto_destroy<KRAMessage> state(TreeBuilder::packet(""));
    KRAMessageIteratorPtr cursor(state->newIterator());
    ASSERT_EQ(0, pool.getState(cursor.get()));
    cursor->seekRoot();
    // queue_limit 8, timeout 7 and kill_timeout 12 come from default_pool; heavy_limit keeps the
    // constructor's 20.
    EXPECT_EQ("packet{state{operator=server,queue_size=0,queue_limit=8,pool_total=1,pool_free=0,"
              "pool_busy=1,pool_heavy=0,normal_dyn_limit=2.000000,heavy_dyn_limit=20.000000,"
              "urgent_dyn_limit=4.000000,normal_limit=5,heavy_limit=20,timeout=7,kill_timeout=12}}",
              TreeBuilder::render(cursor.get()))
        << "heavy_pool 0 and comeback_ratio -3 are refused";

    // Without a default_pool section the configuration is refused with -1 and the generation stays
    // at 1, while init still returns 0.
    configure("data/director/configuration/pool/pool=9");
    EXPECT_EQ(-1, pool.reconfigureAndReap());
    EXPECT_EQ(0, pool.init());
    EXPECT_EQ(1, pool.getGeneration());
}

// ---- time-outs and dynamic limits ----------------------------------------------------------

TEST_F(Pool, TimeOutsLowerTheLimitsAndFinishesRaiseThem)
{
    // One timeout per fresh pool of 10, 4 and 20. A normal timeout lowers normal 10 to 9 and heavy
    // 20 to 19. An urgent one also lowers urgent 4 to 3. A heavy one lowers only heavy, leaving
    // normal at 10. The timed-out process is told to end once.
    struct Case {
        int priority;
        double urgent, normal, heavy;
    } cases[] = {{0, 4, 9, 19}, {-3000, 3, 9, 19}, {2500, 4, 10, 19}};
    for (const Case& c : cases) {
        FakePool pool(&router, &factory, 10, 4, 20);
        request(pool, "r", c.priority);
        pool.handleTimeout(pool.started(0));
        EXPECT_EQ(1, pool.started(0)->terms);
        EXPECT_EQ(c.urgent, pool.getUrgentLimit()) << c.priority;
        EXPECT_EQ(c.normal, pool.getNormalLimit()) << c.priority;
        EXPECT_EQ(c.heavy, pool.getHeavyLimit()) << c.priority;
    }

    // From a normal limit of 9, one normal finish raises it to 9.8125 and leaves the urgent limit
    // at 4.
    FakePool pool(&router, &factory, 10, 4, 20);
    pool.setLimits(9, 4, 20);
    request(pool, "n", 0);
    fromProcess(pool, pool.started(0), "n", 0);
    EXPECT_DOUBLE_EQ(9.8125, pool.getNormalLimit());
    EXPECT_EQ(4, pool.getUrgentLimit());

    pool.setLimits(3, 2, 5);
    request(pool, "e", -20000);
    fromProcess(pool, pool.started(0), "e", 0);
    EXPECT_EQ(3, pool.getNormalLimit()) << "an emergency finish changes nothing";
    EXPECT_EQ(2, pool.getUrgentLimit());
    EXPECT_EQ(5, pool.getHeavyLimit());
}

// ---- routing ---------------------------------------------------------------------------

TEST_F(Pool, SubRequestsCarryTheIndexOfTheirProcess)
{
    // keepReceived makes the router hold what the pool forwards, so takeReceived returns the
    // sub-requests; each is destroyed once its index is read.
    router.keepReceived();
    FakePool pool(&router, &factory, 2, 4, 20);
    request(pool, "a", 0);
    request(pool, "b", 0);
    FakeProcess* first = pool.started(0);
    FakeProcess* second = pool.started(1);
    const int sub = KRA_MSG_MORE | KRA_MSG_REQUEST;
    fromProcess(pool, first, "s1", sub);
    fromProcess(pool, second, "s2", sub, "src/target=x");
    fromProcess(pool, first, "s3", sub);
    fromProcess(pool, first, "s4", KRA_MSG_REQUEST); // the request bit only
    std::vector<int> indexes;
    for (KRAMessage* message : router.takeReceived()) {
        indexes.push_back(srcIndex(message));
        message->destroy();
    }
    // first has index 1 and second index 2. A target under src does not change the index, and a
    // message with only the request bit is tagged too.
    EXPECT_EQ((std::vector<int>{1, 2, 1, 1}), indexes);
    EXPECT_TRUE(pool.isBusy(first)) << "a sub-request is no final answer";
    EXPECT_EQ(1u, pool.countOutstanding(first));

    // Answers go to the process straight, past a full queue and every limit.
    pool.setQueueLimit(1);
    // With the queue limit at 1, w takes the last place, so the answer below has to bypass the
    // queue.
    request(pool, "w", 0);
    KRAMessage* answer = TreeBuilder::packet("dst/index=2");
    answer->setID("s2");
    EXPECT_TRUE(pool.send(answer));
    // The dup gives Peer its own descriptor. The second process got request b first, then the
    // routed answer s2.
    Peer peer(::dup(pool.peerFd(second)));
    EXPECT_EQ("b", peer.next());
    EXPECT_EQ("s2", peer.next());

    // An index no busy process has: a request's sender is told, others
    // vanish.
    KRAMessage* lost = TreeBuilder::packet("dst/index=7");
    lost->setID("lost");
    lost->setType(KRA_MSG_REQUEST);
    EXPECT_TRUE(pool.send(lost));
    // Index 7 matches no busy process, so the request's sender gets kLost.
    EXPECT_EQ(std::vector<int>{KRAAccesser::kLost}, codesOf("lost"));
    KRAMessage* gone = TreeBuilder::packet("dst/index=7");
    gone->setID("gone");
    EXPECT_TRUE(pool.send(gone));
    EXPECT_TRUE(codesOf("gone").empty());
    // With type 0 and no dst/index, the message is dropped without queueing, and the queue still
    // holds only w.
    KRAMessage* untyped = newRequest("untyped", 0, 0);
    EXPECT_TRUE(pool.send(untyped));
    EXPECT_EQ(1u, pool.getQueueSize()) << "a non-request without index is dropped";
}

namespace {

// Set by the hook below so the test can check what the pool broadcast when it lost a process.
int lastIndex = -1;
std::string lastAccesser;
void recordDisconnect(KRAOperator*, const std::string& accesser, const std::string& index,
                      const std::string&, const std::string&, const std::string&)
{
    lastAccesser = accesser;
    lastIndex = std::stoi(index);
}

} // namespace

TEST_F(Pool, ALostProcessCancelsItsOpenComplexRequests)
{
    router.keepReceived();
    // The hook table is global; it points at recordDisconnect only for this test.
    KRAPoolHooks::table().broadcastDisconnect = &recordDisconnect;
    FakePool pool(&router, &factory, 2, 4, 20);
    request(pool, "a", 0);
    FakeProcess* process = pool.started(0);
    const int complex = KRA_MSG_MORE | KRA_MSG_REQUEST | KRA_MSG_COMPLEX;
    fromProcess(pool, process, "c1", complex, "dst/target=other");
    fromProcess(pool, process, "c2", complex);
    fromProcess(pool, process, "c3", complex);
    // All three complex sub-requests are recorded against the process, including c1 despite its
    // dst/target.
    EXPECT_EQ(3u, pool.countComplex(process));
    KRAMessage* final = TreeBuilder::packet("dst/index=1");
    final->setID("c3");
    final->setType(KRA_MSG_COMPLEX);
    // A COMPLEX-typed message with c3's ID, routed to index 1, is c3's final answer.
    pool.send(final);
    EXPECT_EQ(2u, pool.countComplex(process)) << "the final answer drops the record";
    for (KRAMessage* message : router.takeReceived())
        message->destroy();

    pool.lose(process);
    // Cleared before the checks so that a failing assertion does not leave the hook set for later
    // tests.
    KRAPoolHooks::table().broadcastDisconnect = nullptr;
    EXPECT_EQ("server", lastAccesser);
    EXPECT_EQ(1, lastIndex);
    EXPECT_EQ(std::vector<int>{KRAAccesser::kLost}, codesOf("a"));
    std::vector<KRAMessage*> cancels = router.takeReceived();
    ASSERT_EQ(2u, cancels.size());
    const char* ids[] = {"c1", "c2"};
    for (size_t i = 0; i < 2; ++i) {
        KRAMessage* cancel = cancels[i];
        // Each cancel goes out at -10000, the emergency class, as a global cancel naming the lost
        // sub-request's ID.
        EXPECT_EQ(-10000, messagePriority(cancel));
        EXPECT_EQ(std::string("data{system{cancel{global,message_id=") + ids[i] + "}}}",
                  TreeBuilder::renderAt(cancel, "data"));
        // Only c1 carried a dst node, and only its cancel gets a target: "client", the
        // sub-request's own target.
        EXPECT_EQ(i == 0 ? "client" : "", cancel->getTarget()) << "a target only with dst";
        EXPECT_EQ("server", cancel->getOrigin());
        cancel->destroy();
    }
    EXPECT_EQ(0u, pool.getProcessCount());
}

TEST_F(Pool, CancellationEndsTheProcessWithoutACancelMessage)
{
    // A pool of 1, so running takes the process and queued waits.
    FakePool pool(&router, &factory, 1, 4, 20);
    request(pool, "running", 0);
    request(pool, "queued", 0);
    auto_destroy<KRAMessage> cancel(newRequest("x", 0));
    // Cancelling the running request returns 0 and ends its process. The queued one returns -1,
    // yet its sender still receives kQueued and then kCancelled.
    EXPECT_EQ(0, pool.cancel("running", "client", cancel.get(), false));
    EXPECT_EQ(-1, pool.cancel("queued", "client", cancel.get(), false));
    FakeProcess* process = pool.started(0);
    EXPECT_EQ(1, process->terms);
    EXPECT_TRUE(process->isCancelled());
    EXPECT_EQ((std::vector<int>{KRAAccesser::kQueued, KRAAccesser::kCancelled}), codesOf("queued"));
    // No process matches this message, so terminate returns -1.
    EXPECT_EQ(-1, pool.terminate(cancel.get(), nullptr));
    pool.lose(process);
    // running's sender is told kCancelled only once the socket is lost.
    EXPECT_EQ(std::vector<int>{KRAAccesser::kCancelled}, codesOf("running"));
    EXPECT_EQ(0u, pool.getProcessCount());
    Peer peer(::dup(pool.peerFd(process)));
    EXPECT_EQ("running", peer.next());
    // The process read only its request, so cancelling ended it without writing a cancel message.
    EXPECT_EQ("", peer.next(100)) << "no cancel message reached the process";
}
