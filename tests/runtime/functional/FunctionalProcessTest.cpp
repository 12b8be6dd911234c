/*
 * Tests three areas: periodic operators, the logging of cancel notices, and funcop running in its
 * own process behind a test router. In the periodic tests, Ticker counts each timer firing, and a
 * fake clock moves time forward. settings() then reads the static values that the last reconfigure
 * left behind. The FuncOpProcess fixture starts the router and adds funcop's accesser through
 * funcFactory. Its TestClient sends requests and reads what comes back, and askedTimeout looks
 * through the messages the router kept, which a test turns on with keepReceived first.
 */
#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/functional/KRAOperatorPeriodic.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kralibtest::TreeBuilder;
using kratest::kFuncOp;

namespace {

// ---- periodic operators -------------------------------------------------------

constexpr const char* kPeriodicOp = "operator_periodic";

// Periodic operator whose timer fires every `every` units. timeoutEvent goes through collect, so
// each firing adds one to ticks.
class Ticker : public KRAOperatorPeriodic {
public:
    explicit Ticker(unsigned int every) : KRAOperatorPeriodic(kPeriodicOp)
    {
        set(every, 0);
        // With once cleared, the timer test expects a second tick at 10 after the first at 5.
        once = false;
    }
    void timeoutEvent(long, unsigned int) override { collect(); }
    int collect() override { return ++ticks; }
    int ticks = 0;
};

// Snapshot of the four static periodic settings, in the order log, monitor, min monitor period,
// min root monitor period. These are statics, so they show what the latest reconfigure of any
// periodic operator set.
std::vector<int> settings()
{
    return {KRAOperatorPeriodic::logPriority(), KRAOperatorPeriodic::monitorPriority(),
            KRAOperatorPeriodic::minMonitorPeriod(), KRAOperatorPeriodic::minRootMonitorPeriod()};
}

// The message is destroyed when configure returns, after reconfigure has read it. The return value
// is reconfigure's.
int configure(KRAOperator* op, const std::string& notation)
{
    auto_destroy<KRAMessage> configuration(TreeBuilder::packet(notation));
    op->setConfiguration(configuration.get());
    return op->reconfigure();
}

// The whole section gives 3,2,10,4. A packet without the section fails with -1 and drops back to
// 0,0,5,1. Setting only min_monitor_period=10 leaves the other three at those defaults. The
// non-numeric log_priority=high still returns 0 but leaves 0.
TEST(PeriodicOperator, SettingsAreResetOnEveryReading)
{
    Ticker op(0);
    const std::string section = std::string("data/") + kPeriodicOp + "/configuration";
    EXPECT_EQ(0, configure(&op, section + "{log_priority=3,monitor_priority=2,"
                                          "min_monitor_period=10,min_monitor_period_root=4}"));
    EXPECT_EQ((std::vector<int>{3, 2, 10, 4}), settings());
    EXPECT_EQ(-1, configure(&op, "data/global/configuration/id=n1"));
    EXPECT_EQ((std::vector<int>{0, 0, 5, 1}), settings());
    EXPECT_EQ(0, configure(&op, section + "/min_monitor_period=10"));
    EXPECT_EQ((std::vector<int>{0, 0, 10, 1}), settings());
    EXPECT_EQ(0, configure(&op, section + "{log_priority=high,min_monitor_period=7}"));
    EXPECT_EQ((std::vector<int>{0, 0, 7, 1}), settings());
    // Neither the node id nor the timeouts are a periodic operator's.
    EXPECT_EQ(0, configure(&op, "data{global/configuration/id=n2," + std::string(kPeriodicOp) +
                                    "/configuration}"));
    // The global id n2 in the same packet is not taken as the node id.
    EXPECT_EQ("", op.getNodeID());
    op.setConfiguration(nullptr);
    // With no configuration at all, reconfigure fails and the settings go back to the defaults.
    EXPECT_EQ(-1, op.reconfigure());
    EXPECT_EQ((std::vector<int>{0, 0, 5, 1}), settings());
}

// With period 0 the loop reports -1 and nothing ticks. With period 5 the loop reports 5; at time 4
// nothing has ticked, at 5 there is one tick, and at 10 there are two.
TEST(PeriodicOperator, TheTimerRunsOnlyWithAPeriod)
{
    kratest::FakeClock clock;
    for (unsigned int every : {0u, 5u}) {
        Ticker op(every);
        KRAEventLoop* loop = new KRAEventLoop("periodic");
        op.setLoop(loop);
        loop->destroy();
        op.initAll();
        EXPECT_EQ(every == 0 ? -1 : long(every), op.getLoop()->getTimeout()) << every;
        clock.advance(4);
        // Called only for its effect: it runs the timers due at the fake clock's time, and ticks
        // is checked afterwards.
        op.getLoop()->getTimeout();
        EXPECT_EQ(0, op.ticks) << every;
        clock.advance(1);
        op.getLoop()->getTimeout();
        EXPECT_EQ(every == 0 ? 0 : 1, op.ticks) << every;
        clock.advance(5);
        op.getLoop()->getTimeout();
        EXPECT_EQ(every == 0 ? 0 : 2, op.ticks) << every;
    }
}

// ---- cancel notices -------------------------------------------------------------

TEST(FuncOpNotice, ACancelIsLoggedWithItsTextsAsArguments)
{
    kratest::FuncOperator op;
    // Raised to INFO so that the cancel line is written to stderr, then restored before the
    // checks.
    int level = debug_level;
    debug_level = KRA_LOG_INFO;
    // The id and the origin hold format directives. The expected line shows them verbatim, so they
    // must reach the log as arguments and not as the format.
    auto_destroy<KRAMessage> notice(TreeBuilder::packet("data/system/cancel/message_id=r%s%n"));
    notice->setOrigin("client%s");
    testing::internal::CaptureStderr();
    op.process(notice.release());
    std::string logged = testing::internal::GetCapturedStderr();
    debug_level = level;
    EXPECT_NE(std::string::npos, logged.find(std::string(kFuncOp) + ": CANCEL r%s%n from client%s"))
        << logged;
}

// ---- funcop in its own process ----------------------------------------------------

class FuncOpProcess : public testing::Test {
protected:
    void SetUp() override
    {
        router.start();
        accesser = static_cast<KRAAccesserSingle*>(router.addAccesser(&kratest::funcFactory()));
        ASSERT_NE(accesser, nullptr);
        client = std::make_unique<kratest::TestClient>(&router, "client1");
    }

    // Every request is addressed from the client to funcop with a timeout limit of 1000. A
    // non-zero progress asks for progress reports.
    void send(const std::string& id, const std::string& notation, int progress = 0)
    {
        KRAMessage* message = TreeBuilder::packet(notation);
        message->setID(id);
        message->setType(KRA_MSG_REQUEST);
        message->setOrigin(client->name());
        message->setTarget(kFuncOp);
        message->setProgress(progress);
        message->setTimeoutLimit(1000);
        ASSERT_TRUE(client->send(message));
    }

    pid_t processOf() { return router.processOf(accesser); }

    // The timeout the operator asked for with the request id, from what the
    // router kept; -1 when none came.
    int askedTimeout(const std::string& id)
    {
        int found = -1;
        // Retries for up to 5000 until a kept message with this id is found. Every message taken
        // is destroyed, whether it matches or not, including those after the match in the same
        // batch.
        kratest::within(5000, [&] {
            for (KRAMessage* message : router.takeReceived()) {
                std::string got;
                message->getID(&got);
                if (got == id)
                    message->getTimeout(&found);
                message->destroy();
            }
            return found != -1;
        });
        return found;
    }

    kratest::TestRouter router;
    KRAAccesserSingle* accesser = nullptr;
    std::unique_ptr<kratest::TestClient> client;
};

// Replies flagged KRA_MSG_MORE are progress reports, and their base64 text is recorded. The first
// reply without the flag is rendered at /data and ends the loop, so the order must be one, two,
// three, then ok.
TEST_F(FuncOpProcess, ProgressReachesTheClientBeforeTheReply)
{
    send("p1", std::string("data/") + kFuncOp + "/exec", 1);
    std::vector<std::string> seen;
    while (KRAMessage* message = client->receive()) {
        int type = 0;
        message->getType(&type);
        KRAMessageIteratorPtr cursor(message->newIterator());
        std::string text;
        cursor->getValueBase64(&text, "/data/progress/message");
        seen.push_back(type & KRA_MSG_MORE ? text : TreeBuilder::renderAt(message, "/data"));
        message->destroy();
        if (!(type & KRA_MSG_MORE))
            break;
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three",
                                        std::string("data{") + kFuncOp + "{ok}}"}),
              seen);
}

// funcop's timeout request first asks for 30. After a configuration sets timeouts/timeout=7 it
// asks for 7, and the pid has not changed, so the running process was reconfigured rather than
// restarted.
TEST_F(FuncOpProcess, AConfigurationChangesTheRunningProcess)
{
    router.keepReceived();
    const std::string op = std::string("data/") + kFuncOp;
    send("t1", op + "/timeout");
    EXPECT_EQ(30, askedTimeout("t1"));
    auto_destroy<KRAMessage> reply(client->receive());
    ASSERT_NE(nullptr, reply.get());
    pid_t before = processOf();

    send("c1", op + "/configuration/timeouts/timeout=7");
    reply.reset(client->receive());
    ASSERT_NE(nullptr, reply.get());
    EXPECT_EQ(std::string("data{") + kFuncOp + "{ok}}", TreeBuilder::renderAt(reply.get(), "/data"));

    send("t2", op + "/timeout");
    EXPECT_EQ(7, askedTimeout("t2"));
    reply.reset(client->receive());
    ASSERT_NE(nullptr, reply.get());
    EXPECT_EQ(before, processOf());
}

// The negative pid sends SIGKILL to the whole process group, the running program included. The
// router must then report kLost for k1, with 304 as the answer.
TEST_F(FuncOpProcess, KilledWhileAProgramRunsTheClientGets304)
{
    send("k1", std::string("data/") + kFuncOp + "/exec=20", 1);
    auto_destroy<KRAMessage> first(client->receive());
    ASSERT_NE(nullptr, first.get()); // the program runs
    pid_t pid = processOf();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(-pid, SIGKILL)); // the program too: it leads its group
    EXPECT_TRUE(kratest::notified(router, "k1", KRAAccesser::kLost));
    for (const kratest::Notification& note : router.notifications()) {
        if (note.id == "k1" && note.code == KRAAccesser::kLost) {
            EXPECT_EQ(304, note.answer);
        }
    }
}

} // namespace
