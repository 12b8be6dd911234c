// The synchronous nodes and connections of an operator, in process on a
// scripted link: a responder answers what the operator sends, and the
// blocking reads take the answers from the link's queue.
#include "common/AgentPaths.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRATaskId.h"
#include "runtime/agent/KRAAgentExclusiveSyncConnection.h"
#include "runtime/agent/KRAAgentSyncConnection.h"
#include "runtime/agent/KRAExclusiveSyncNode.h"
#include "runtime/agent/KRASyncNode.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/support/AsyncOpSupport.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kratest::at;
using kratest::closesSent;
using kratest::idOf;
using kratest::kRelayOp;
using kratest::packetOf;
using kratest::Peer;
using kratest::RelayOperator;
using kratest::typeOf;

namespace {

struct Sync : ::testing::Test {
    // What the director would answer to a connect, a close and anything
    // else; "" answers nothing. Before the answer, extra is queued.
    void answering(const std::string& connect, const std::string& close = "system{ok}",
                   const std::string& other = "ok")
    {
        op.link().responder = [this, connect, close, other](KRAMessage* sent) {
            std::string reply = !at(sent, "/data/system/connect").empty() ? connect
                                : !at(sent, "/data/system/close").empty() ? close
                                                                           : other;
            for (KRAMessage* message : extra)
                op.link().queue(message);
            extra.clear();
            if (!reply.empty())
                op.link().queue(packetOf("data/" + reply, idOf(sent), "", kRelayOp));
        };
    }
    // Sends a ping on connection and waits for its answer; the answer's
    // data, or "none".
    std::string ask(KRASyncConnection* connection, KRAMessage* message = nullptr)
    {
        KRATaskId id;
        if (!message)
            message = packetOf("data/ping", "", "", "operator_functional", KRA_MSG_REQUEST);
        if (connection->post(message, id) != 0) {
            message->destroy();
            return "refused";
        }
        KRAMessage* reply = connection->waitForMsg(id);
        std::string data = reply ? at(reply, "/data") : "none";
        if (reply)
            reply->destroy();
        return data;
    }
    std::vector<std::string> closes() { return closesSent(op.link()); }
    KRAMessage* last() { return op.link().sent().back(); }

    RelayOperator op;
    std::vector<KRAMessage*> extra;
};

TEST_F(Sync, TheNodeAddressesItsHostOnlyWhereTheMessageNamesNoDst)
{
    struct Case {
        const char* host;
        const char* dst;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", ""},
        {"n2", "", "dst{host=n2}"},
        {"n2", "dst{target=vm}", "dst{target=vm}"},
    };
    answering("");
    for (const Case& c : cases) {
        KRASyncNode node(c.host, &op);
        EXPECT_EQ(*c.host ? std::string(c.host) : ConfigSveIp, node.getAgentAddress());
        EXPECT_EQ(nullptr, node.getAsyncConnection(false));
        std::unique_ptr<KRASyncConnection> connection(node.getSyncConnection(false));
        std::string notation = std::string(c.dst) + (*c.dst ? "," : "") + "data/ping";
        KRAMessage* message = packetOf(notation, "", "someone", "operator_functional", 0);
        message->setProgress(1);
        EXPECT_EQ("data{ok}", ask(connection.get(), message)) << c.host;
        EXPECT_EQ(c.expected, at(last(), "/dst")) << c.host;
        EXPECT_EQ(KRA_MSG_MORE | KRA_MSG_REQUEST, typeOf(last()));
        EXPECT_EQ(kRelayOp, last()->getOrigin());
        int progress = -1;
        last()->getProgress(&progress);
        EXPECT_EQ(0, progress); // muted by default
    }
    KRASyncNode node("", &op);
    node.muteProgress(false);
    std::unique_ptr<KRASyncConnection> connection(node.getSyncConnection(false));
    KRAMessage* message = packetOf("data/ping");
    message->setProgress(1);
    ask(connection.get(), message);
    int progress = 0;
    last()->getProgress(&progress);
    EXPECT_EQ(1, progress);
    EXPECT_FALSE(node.isGlobal());
}

// What arrives during a wait for nobody waiting is the loop's: a request
// is served after the command that waited, a stray reply is dropped there.
TEST_F(Sync, MessagesNoWaitTookAreGivenBackAfterTheWait)
{
    KRAEventLoop* loop = new KRAEventLoop("sync-test");
    op.setLoop(loop);
    loop->destroy();
    extra = {packetOf("data/relay", "q1", "client", kRelayOp, KRA_MSG_REQUEST),
             packetOf("data/relay/ok", "old", "relay", kRelayOp, 0)};
    answering("");
    KRASyncNode node("", &op);
    std::unique_ptr<KRASyncConnection> connection(node.getSyncConnection(false));
    EXPECT_EQ("data{ok}", ask(connection.get()));
    EXPECT_EQ(0, op.processed);
    op.getLoop()->getTimeout(); // the loop's next turn
    EXPECT_EQ(1, op.processed);
}

TEST_F(Sync, PastTheLimitMessagesNoWaitTookAreDropped)
{
    for (size_t i = 0; i <= KRAAgentSyncConnection::kStrayLimit; ++i)
        extra.push_back(packetOf("data/relay", "q" + std::to_string(i), "client", kRelayOp,
                                 KRA_MSG_REQUEST));
    answering("");
    KRASyncNode node("", &op);
    std::unique_ptr<KRASyncConnection> connection(node.getSyncConnection(false));
    EXPECT_EQ("data{ok}", ask(connection.get()));
    EXPECT_EQ(int(KRAAgentSyncConnection::kStrayLimit), op.processed);
}

TEST_F(Sync, ALostLinkEndsTheWait)
{
    op.link().responder = nullptr; // nothing ever comes back
    KRASyncNode node("", &op);
    std::unique_ptr<KRASyncConnection> connection(node.getSyncConnection(false));
    EXPECT_EQ("none", ask(connection.get()));
}

// ---- exclusive ----------------------------------------------------------------

TEST_F(Sync, TheExclusiveNodeConnectsOnceAndRetriesAfterAFailure)
{
    answering("system/error{code=421}");
    auto node = std::make_unique<KRAExclusiveSyncNode>("n2", &op, false);
    EXPECT_EQ(nullptr, node->getSyncConnection(false));
    EXPECT_EQ("connect{id=n2}", at(last(), "/data/system/connect"));
    answering("system/id=n2_7");
    std::unique_ptr<KRASyncConnection> first(node->getSyncConnection(false));
    ASSERT_NE(nullptr, first);
    std::unique_ptr<KRASyncConnection> second(node->getSyncConnection(false));
    size_t connects = 0;
    for (KRAMessage* message : op.link().sent())
        connects += !at(message, "/data/system/connect").empty();
    EXPECT_EQ(2u, connects);
    // Addressed to the link, the real target in dst/target, no dst/host.
    EXPECT_EQ("data{ok}",
              ask(second.get(), packetOf("dst{host=n9},data/ping", "", "", "operator_functional")));
    EXPECT_EQ("n2_7", last()->getTarget());
    EXPECT_EQ("dst{target=operator_functional}", at(last(), "/dst"));
    // Copies going leave the link open; the last one closes it.
    first.reset();
    node.reset();
    EXPECT_TRUE(closes().empty());
    second.reset();
    EXPECT_EQ((std::vector<std::string>{"n2_7"}), closes());
}

TEST_F(Sync, CloseWithoutOkFailsButForgetsTheLink)
{
    answering("system/id=n2_8", "system/error{code=400}");
    KRAAgentExclusiveSyncConnection connection(&op);
    KRAMessage* unsent = packetOf("data/ping");
    KRATaskId id;
    EXPECT_EQ(-1, connection.send(unsent, id)); // no link: not a command of the own director
    unsent->destroy();
    ASSERT_EQ(0, connection.connectExclusive("host2", true));
    EXPECT_EQ("connect{host=host2}", at(last(), "/data/system/connect"));
    EXPECT_EQ("n2_8", connection.getConnectionID());
    EXPECT_EQ(-1, connection.closeExclusive());
    EXPECT_EQ("", connection.getConnectionID());
    EXPECT_EQ("refused", ask(&connection));
}

} // namespace

// One blocking read can take the awaited answer and what followed it: the
// rest is the operator's after the wait, without waiting for more bytes
// (the loop would wake only for new ones).
TEST(SyncOnASocket, WhatTheLastReadTookAlongIsServedAfterTheWait)
{
    int ends[2];
    ASSERT_EQ(0, KRAIOPipe::createPipes(ends[0], ends[1], false));
    RelayOperator op(false);
    KRAEventLoop* loop = new KRAEventLoop("sync-test");
    op.setLoop(loop);
    loop->destroy();
    op.initAccesser(new KRAAccesserOnce(ends[0], &op, 1));
    op.init();
    Peer director(ends[1]);
    KRASyncNode node("", &op);
    std::unique_ptr<KRASyncConnection> connection(node.getSyncConnection(false));
    KRATaskId id;
    ASSERT_EQ(0, connection->post(packetOf("data/ping", "", "", "operator_functional", KRA_MSG_REQUEST), id));
    const std::string sent = director.next();
    ASSERT_NE("", sent);
    // Both are in the socket before the wait reads.
    ASSERT_TRUE(director.write(packetOf("data/ok", sent, "", kRelayOp)));
    ASSERT_TRUE(director.write(packetOf("data/relay", "q1", "client", kRelayOp, KRA_MSG_REQUEST)));
    KRAMessage* reply = connection->waitForMsg(id);
    ASSERT_NE(nullptr, reply);
    reply->destroy();
    EXPECT_EQ(0, op.processed);
    op.getLoop()->getTimeout(); // the loop's next turn
    EXPECT_EQ(1, op.processed);
}
