// An operator's exclusive pipes to another node's director and the agent
// node that makes them, in process on a scripted link: the director's
// answers are written by the tests.
#include "connection/KRATaskId.h"
#include "lib/TmpRoot.h"
#include "lib/haul/DRAHandlePairAgent.h"
#include "runtime/agent/KRAAgentHWNode.h"
#include "runtime/agent/KRAAgentPipe.h"
#include "runtime/agent/KRAExclusivePipe.h"
#include "runtime/clientconn/DRAHandleAgentInternal.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/support/AsyncOpSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kratest::at;
using kratest::closesSent;
using kratest::idOf;
using kratest::KeepingHandler;
using kratest::kRelayOp;
using kratest::packetOf;
using kratest::RelayOperator;
using kratest::rootTargets;
using kratest::typeOf;

namespace {

constexpr const char* kLink = "n2_1";

struct Exclusive : ::testing::Test {
    // A new pipe to n2 by id; its connect is the last thing sent.
    KRAExclusivePipe* open()
    {
        auto* pipe = new KRAExclusivePipe(&op, "n2", false);
        connectID = pipe->getConnectionID();
        return pipe;
    }
    // The director's answer to the last connect: data/system holding what.
    void answer(const std::string& what)
    {
        op.handleIncoming(packetOf("data/system{" + what + "}", connectID, "", kRelayOp),
                          nullptr);
    }
    std::vector<std::string> closes() { return closesSent(op.link()); }
    // Sent messages that are neither connect nor close.
    std::vector<KRAMessage*> traffic()
    {
        std::vector<KRAMessage*> out;
        for (KRAMessage* message : op.link().sent()) {
            if (at(message, "/data/system/connect").empty() &&
                at(message, "/data/system/close").empty())
                out.push_back(message);
        }
        return out;
    }

    RelayOperator op;
    std::string connectID;
};

TEST_F(Exclusive, ConnectAsksTheDirectorByIdOrHost)
{
    for (bool byHost : {false, true}) {
        op.link().clear();
        auto* pipe = new KRAExclusivePipe(&op, "n2", byHost);
        ASSERT_EQ(1u, op.link().sent().size());
        KRAMessage* connect = op.link().sent()[0];
        EXPECT_EQ(byHost ? "connect{host=n2}" : "connect{id=n2}",
                  at(connect, "/data/system/connect"));
        EXPECT_EQ(pipe->getConnectionID(), idOf(connect));
        EXPECT_EQ(KRA_MSG_MORE | KRA_MSG_REQUEST, typeOf(connect));
        EXPECT_EQ("", connect->getTarget());
        EXPECT_TRUE(pipe->isConnected()); // posts wait while connecting
        EXPECT_EQ(nullptr, pipe->getStreamHandle());
        pipe->close(0);
        pipe->destroy();
    }
}

TEST_F(Exclusive, QueuedMessagesLeaveInOrderRewrittenForTheLink)
{
    KRAExclusivePipe* pipe = open();
    auto* handler = new KeepingHandler();
    KRATaskId first;
    ASSERT_EQ(0, pipe->post(packetOf("data/ping", "", "", "operator_functional"), handler, &first));
    ASSERT_EQ(0, pipe->post(packetOf("dst{host=n9,target=stale},data/ping", "m2", "", "vm")));
    ASSERT_EQ(0, pipe->post(packetOf("data/ping", "m3")));
    EXPECT_TRUE(traffic().empty());
    answer(std::string("id=") + kLink);
    EXPECT_EQ(kLink, pipe->getConnectionID());
    std::vector<KRAMessage*> sent = traffic();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(first.getMessageId(), idOf(sent[0]));
    EXPECT_EQ("m2", idOf(sent[1]));
    EXPECT_EQ("m3", idOf(sent[2]));
    for (KRAMessage* message : sent) {
        EXPECT_EQ(kLink, message->getTarget());
        EXPECT_EQ(KRA_MSG_MORE | KRA_MSG_REQUEST, typeOf(message) & 3);
        EXPECT_EQ(kRelayOp, message->getOrigin());
    }
    EXPECT_EQ("dst{target=operator_functional}", at(sent[0], "/dst"));
    EXPECT_EQ("dst{target=vm}", at(sent[1], "/dst")); // host dropped, target overwritten
    EXPECT_EQ("", at(sent[2], "/dst"));               // an empty target: the remote director
    EXPECT_EQ(1, handler->writesFinished);
    // Sent at once from now on.
    ASSERT_EQ(0, pipe->post(packetOf("data/ping", "m4")));
    EXPECT_EQ(4u, traffic().size());
    pipe->close(0);
    pipe->destroy();
    handler->destroy();
}

TEST_F(Exclusive, ReceivedDstTargetsBecomeRootTargets)
{
    KRAExclusivePipe* pipe = open();
    answer(std::string("id=") + kLink);
    auto* handler = new KeepingHandler();
    ASSERT_EQ(0, pipe->subscribe("events", handler));
    ASSERT_EQ(0, pipe->subscribe("more_events", handler));
    // Several dst targets: each subscriber once; no dst: unchanged.
    op.handleIncoming(packetOf("dst{target=events,target=more_events},data/ping", "e1", kLink,
                               kRelayOp),
                      nullptr);
    op.handleIncoming(packetOf("data/ping", "e2", kLink, "events"), nullptr);
    ASSERT_EQ(3u, handler->got.size());
    EXPECT_EQ((std::vector<std::string>{"events", "more_events"}), rootTargets(handler->got[0]));
    EXPECT_EQ((std::vector<std::string>{"events"}), rootTargets(handler->got[2]));
    EXPECT_EQ(0, op.processed);
    pipe->close(0);
    pipe->destroy();
    handler->destroy();
}

TEST_F(Exclusive, CloseGoesOnceAndOnlyForAConnectedLink)
{
    // Closed twice, then released: one close.
    KRAExclusivePipe* pipe = open();
    answer(std::string("id=") + kLink);
    pipe->close(0);
    pipe->close(0);
    EXPECT_FALSE(pipe->isConnected());
    KRAMessage* refused = packetOf("data/ping");
    EXPECT_EQ(-1, pipe->post(refused));
    refused->destroy();
    pipe->destroy();
    EXPECT_EQ((std::vector<std::string>{kLink}), closes());
}

TEST_F(Exclusive, AReleasedPipeClosesItsLink)
{
    KRAExclusivePipe* pipe = open();
    answer(std::string("id=") + kLink);
    pipe->destroy();
    EXPECT_EQ((std::vector<std::string>{kLink}), closes());
    // Its link is gone from the agent pipe: a late message is the loop's.
    op.handleIncoming(packetOf("data/relay/ok", "late", kLink, kRelayOp), nullptr);
    EXPECT_EQ(0, op.processed);
}

TEST_F(Exclusive, APipeReleasedBeforeTheAnswerClosesTheAccesserItGets)
{
    KRAExclusivePipe* pipe = open();
    pipe->destroy();
    EXPECT_TRUE(closes().empty()); // nothing to close yet
    answer(std::string("id=") + kLink);
    EXPECT_EQ((std::vector<std::string>{kLink}), closes());
    EXPECT_EQ(0, op.processed);
    // A failed answer for an abandoned connect is only dropped.
    pipe = open();
    pipe->close(0);
    answer("error{code=421}");
    EXPECT_EQ(1u, closes().size());
    pipe->destroy();
}

TEST_F(Exclusive, AFailedConnectClosesThePipeAndAbortsItsHandlers)
{
    for (const char* failure : {"error{code=421},id=x", "id=", "ok"}) {
        KRAExclusivePipe* pipe = open();
        auto* handler = new KeepingHandler();
        KRATaskId id;
        ASSERT_EQ(0, pipe->post(packetOf("data/ping"), handler, &id));
        answer(failure);
        EXPECT_FALSE(pipe->isConnected()) << failure;
        EXPECT_EQ(1, handler->aborts) << failure;
        EXPECT_TRUE(traffic().empty()) << failure;
        pipe->destroy();
        handler->destroy();
    }
    EXPECT_TRUE(closes().empty());
}

TEST_F(Exclusive, ADisconnectNoticeClosesThePipe)
{
    KRAExclusivePipe* pipe = open();
    answer(std::string("id=") + kLink);
    op.handleIncoming(packetOf("data/system/broadcast/disconnected", "n1", kLink, kRelayOp),
                      nullptr);
    EXPECT_FALSE(pipe->isConnected());
    EXPECT_EQ((std::vector<std::string>{kLink}), closes());
    pipe->destroy();
    EXPECT_EQ(1u, closes().size());
}

// A switch naming no stream socket keeps packet mode: the raw handler hears
// nothing and the request gets the message, which it cannot read.
TEST_F(Exclusive, AFailedRawSwitchKeepsPacketMode)
{
    // The switch looks for the named stream socket under the agent's
    // folders: in a temporary root, never the node's own.
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string&) {
        KRAExclusivePipe* pipe = open();
        answer(std::string("id=") + kLink);
        auto* handler = new KeepingHandler();
        KRATaskId id;
        ASSERT_EQ(0, pipe->post(packetOf("data/ping"), handler, &id));
        ASSERT_EQ(0, pipe->startRawMode(handler));
        op.handleIncoming(packetOf("data/switch_to_raw/value=h1", id.getMessageId(), kLink,
                                   kRelayOp),
                          nullptr);
        EXPECT_FALSE(pipe->isRawMode());
        EXPECT_EQ(1, handler->writesFinished); // the send's only
        EXPECT_EQ(1u, handler->got.size());
        EXPECT_EQ(nullptr, pipe->getStreamHandle());
        EXPECT_EQ(nullptr, pipe->getStreamHandlePair());
        EXPECT_EQ(-1, pipe->startRawRead(handler));
        pipe->endRawMode();
        pipe->close(0);
        pipe->destroy();
        handler->destroy();
    }));
}

// ---- the agent node ---------------------------------------------------------

TEST_F(Exclusive, TheAgentNodeSharesTheAgentPipeOrOpensOneLinkPerPipe)
{
    auto* shared = new KRAAgentHWNode("n2", &op, false, false);
    KRAPipe* pipe = shared->createPipe();
    EXPECT_EQ(static_cast<KRAPipe*>(op.getAgentPipe()), pipe);
    EXPECT_EQ("", shared->getAgentAddress());
    EXPECT_EQ(-1, shared->addTimeoutHandler(nullptr)); // no loop
    pipe->destroy();
    shared->destroy();
    EXPECT_TRUE(op.link().sent().empty());

    // The id is read when the pipe is made: the haul sets it afterwards.
    auto* exclusive = new KRAAgentHWNode("", &op, true, true);
    exclusive->setID("host2");
    EXPECT_EQ("host2", exclusive->getAgentAddress());
    KRAPipe* first = exclusive->createPipe();
    KRAPipe* second = exclusive->createPipe();
    EXPECT_NE(first, second);
    ASSERT_EQ(2u, op.link().sent().size());
    EXPECT_EQ("connect{host=host2}", at(op.link().sent()[1], "/data/system/connect"));
    first->close(0);
    second->close(0);
    first->destroy();
    second->destroy();
    exclusive->destroy();
}

} // namespace
