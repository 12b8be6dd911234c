// The asynchronous operator, its agent pipe and the agent request handler,
// in process on a scripted link.
#include "common/Logger.h"
#include "connection/KRATaskId.h"
#include "runtime/agent/KRAAgentPipe.h"
#include "runtime/agent/KRAAgentRequestHandler.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/support/AsyncOpSupport.h"
#include "runtime/support/DirectorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kratest::asyncVocabulary;
using kratest::at;
using kratest::directorRequest;
using kratest::idOf;
using kratest::KeepingHandler;
using kratest::kRelayOp;
using kratest::outcome;
using kratest::packetOf;
using kratest::Peer;
using kratest::RelayOperator;
using kratest::TestDirector;
using kratest::typeOf;

namespace {

constexpr int kSubRequest = KRA_MSG_MORE | KRA_MSG_REQUEST;

TEST(AgentPipe, EverythingLeavesAsASubRequestOfTheOperator)
{
    RelayOperator op;
    KRAAgentPipe* pipe = op.getAgentPipe();
    ASSERT_NE(nullptr, pipe);
    EXPECT_TRUE(pipe->isConnected());
    EXPECT_EQ(-1, pipe->startRawRead(nullptr));
    // Queued (the client library's path) and direct, whatever they carried.
    ASSERT_EQ(0, pipe->post(packetOf("data/ping", "q1", "someone", "", KRA_MSG_TIMEOUT)));
    ASSERT_EQ(0, pipe->send(packetOf("data/ping", "d1", "", "", 0)));
    pipe->forceClose();
    ASSERT_EQ(0, pipe->post(packetOf("data/ping", "q2")));
    const auto& sent = op.link().sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(kSubRequest | KRA_MSG_TIMEOUT, typeOf(sent[0]));
    EXPECT_EQ(kSubRequest, typeOf(sent[1]));
    EXPECT_EQ(kSubRequest, typeOf(sent[2]));
    for (KRAMessage* message : sent) {
        EXPECT_EQ(kRelayOp, message->getOrigin());
        long stamp = 0;
        EXPECT_EQ(0, message->getTime(&stamp));
    }
}

TEST(AgentPipe, RepliesFindTheirHandlerByTaskId)
{
    RelayOperator op;
    auto* handler = new KeepingHandler();
    KRATaskId id;
    ASSERT_EQ(0, op.getAgentPipe()->post(packetOf("data/ping"), handler, &id));
    // An empty origin, and one that names no exclusive link, dispatch as on
    // any pipe.
    for (const char* origin : {"", "director"}) {
        op.handleIncoming(packetOf("data/ok", id.getMessageId(), origin, kRelayOp), nullptr);
    }
    EXPECT_EQ(2u, handler->got.size());
    EXPECT_EQ(0, op.processed);
    handler->destroy();
}

TEST(AgentPipe, OnlyTheOperatorsOwnBusinessReachesProcess)
{
    struct Case {
        const char* what;
        std::string data;
        int type;
        int processed;
    };
    const Case cases[] = {
        {"a request", "data/relay/forward", KRA_MSG_REQUEST, 1},
        {"a sub-request", "data/relay/forward", kSubRequest, 1},
        {"pushed configuration", "data/relay/configuration", 0, 1},
        {"a lost client", "data/system/broadcast/disconnected", 0, 1},
        {"a cancellation", "data/system/cancel/message_id=7", 0, 1},
        // A same-named operator's late reply, run as commands, would be
        // answered (401), and the two would answer each other for ever.
        {"a stray reply", "data/relay/ok", 0, 0},
        {"a stray progress report", "data/relay/progress/percent=5", KRA_MSG_MORE, 0},
    };
    for (const Case& c : cases) {
        RelayOperator op;
        op.handleIncoming(packetOf(c.data, "m1", "relay", kRelayOp, c.type), nullptr);
        EXPECT_EQ(c.processed, op.processed) << c.what;
        if (!c.processed) {
            EXPECT_TRUE(op.link().sent().empty()) << c.what;
        }
    }
}

// ---- answering later --------------------------------------------------------

struct Forwarding : ::testing::Test {
    // A forward request from "client"; the relay keeps it unanswered.
    void forward(bool progress)
    {
        KRAMessage* request = packetOf("data/relay/forward", "r1", "client", kRelayOp,
                                       KRA_MSG_REQUEST);
        request->setProgress(progress ? 1 : 0);
        op.handleIncoming(request, nullptr);
        ASSERT_NE(nullptr, op.kept());
    }
    KRAMessage* only()
    {
        const auto& sent = op.link().sent();
        return sent.size() == 1 ? sent[0] : nullptr;
    }

    RelayOperator op;
};

TEST_F(Forwarding, AsyncCommandSendsNothingAndTheHandlerOneReply)
{
    forward(false);
    EXPECT_TRUE(op.link().sent().empty());
    auto* handler = new KRAAgentRequestHandler(&op, op.kept(), nullptr);
    handler->handleOk();
    KRAMessage* reply = only();
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ("client", reply->getTarget());
    EXPECT_EQ("r1", idOf(reply));
    EXPECT_EQ("relay{ok}", at(reply, "/data/relay"));
    handler->handleFinish(); // the handler's own reference
}

TEST_F(Forwarding, ErrorsPassThroughTheCodeMap)
{
    HashMap<int, int>::MapElem rows[] = {{-2, 307}};
    const HashMap<int, int> codes(rows, 1);
    struct Case {
        const HashMap<int, int>* codes;
        int code;
        const char* expected;
    };
    const Case cases[] = {{&codes, -2, "307"}, {&codes, 421, "421"}, {nullptr, -2, "-2"}};
    forward(false);
    for (const Case& c : cases) {
        auto* handler = new KRAAgentRequestHandler(&op, op.kept(), c.codes);
        handler->handleError(KRARequestErrorData(c.code, "why"));
        handler->destroy();
    }
    const auto& sent = op.link().sent();
    ASSERT_EQ(3u, sent.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::string("relay{error{code=") + cases[i].expected + ",message=why}}",
                  at(sent[i], "/data/relay"));
}

TEST_F(Forwarding, TimeoutAndBrokenKeepTheClientLibrarysCodes)
{
    forward(false);
    auto* handler = new KRAAgentRequestHandler(&op, op.kept(), nullptr);
    handler->handleTimeout();
    handler->handleBroken();
    handler->destroy();
    const auto& sent = op.link().sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("code=-2", at(sent[0], "/data/relay/error/code"));
    EXPECT_EQ("code=-5", at(sent[1], "/data/relay/error/code"));
}

TEST_F(Forwarding, ProgressIsForwardedOnlyWhenAskedFor)
{
    for (bool asked : {false, true}) {
        op.link().clear();
        forward(asked);
        auto* handler = new KRAAgentRequestHandler(&op, op.kept(), nullptr);
        KRARequestProgressData progress("half way");
        progress.percent = 50;
        handler->handleProgress(progress);
        handler->destroy();
        KRAMessage* report = only();
        if (!asked) {
            EXPECT_EQ(nullptr, report);
            continue;
        }
        ASSERT_NE(nullptr, report);
        EXPECT_EQ(KRA_MSG_MORE, typeOf(report) & KRA_MSG_MORE);
        EXPECT_EQ("client", report->getTarget());
        EXPECT_EQ("percent=50", at(report, "/data/progress/percent"));
        EXPECT_EQ("status=2", at(report, "/data/progress/status"));
    }
}

// ---- as a process under the director ----------------------------------------

// relay asks funcop through the director, asynchronously and synchronously;
// the client gets exactly one answer to each request.
TEST(AsyncOperatorProcess, SubRequestsGoThroughTheDirectorAndBack)
{
    IN_TMP_ROOT({
        asyncVocabulary();
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        c1.write(directorRequest("a1", kRelayOp, "relay/forward=x"));
        EXPECT_EQ("data{relay{value=x,ok}}", outcome(c1));
        c1.write(directorRequest("s1", kRelayOp, "relay/ping=y"));
        EXPECT_EQ("data{relay{value=y,ok}}", outcome(c1));
        EXPECT_EQ("none", outcome(c1, 200));
    });
}

// Two requests keep both pool processes busy; each sub-request's answer
// finds the process that asked, not the other.
TEST(AsyncOperatorProcess, APooledOperatorsSubRequestsFindTheirProcess)
{
    IN_TMP_ROOT({
        asyncVocabulary(true);
        // It failed once under load: its log tells where an answer went.
        TestDirector test("data", false, "director", KRA_LOG_DEBUG);
        Peer& c1 = test.client("c1");
        c1.write(directorRequest("a1", kRelayOp, "relay/forward=x"));
        c1.write(directorRequest("a2", kRelayOp, "relay/forward=y"));
        std::vector<std::string> answers = {outcome(c1), outcome(c1)};
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ((std::vector<std::string>{"data{relay{value=x,ok}}", "data{relay{value=y,ok}}"}),
                  answers)
            << "the director's log:\n" << test.log();
        EXPECT_EQ("none", outcome(c1, 200)) << "the director's log:\n" << test.log();
    });
}

// A lock of the process that an operator process takes as it starts, as
// it takes the allocator's at its first allocation (the sanitizers' take
// none of theirs around fork(), and a test cannot take them itself).
std::mutex startLock;

// The relay in a pool whose processes take startLock as they start.
class StartLockingRelayFactory : public KRAOpFactory {
public:
    StartLockingRelayFactory() : KRAOpFactory(kRelayOp) {}
    KRAOperator* newOperator() override
    {
        std::lock_guard<std::mutex> taken(startLock);
        return new RelayOperator(false);
    }
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        return new KRAAccesserPool(owner, this, 2, 2, 2);
    }
};

// The director's loop thread forks the pool's process for a1 while this
// thread holds startLock: a process forked then would wait for ever for a
// lock that no thread of its own holds. The fork waits until this thread is
// parked, reading the answer, with the lock given back.
TEST(AsyncOperatorProcess, APoolProcessForkedWhileTheTestsThreadHoldsALockAnswers)
{
    IN_TMP_ROOT({
        static StartLockingRelayFactory startLocking;
        OpVocabulary->push_back(&startLocking);
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        {
            std::lock_guard<std::mutex> held(startLock);
            c1.write(directorRequest("a1", kRelayOp, "relay/forward=x"));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_EQ("data{relay{value=x,ok}}", outcome(c1));
    });
}

} // namespace
