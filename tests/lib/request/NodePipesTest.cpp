// A hardware node's pipes against fake directors: the shared pipe, the
// exclusive pool, the create_socket command of new exclusive pipes,
// closing, and the node's teardown.
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRAPipeSyncConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace kralibtest;

namespace {

using Async = std::unique_ptr<KRAAsyncConnection>;

struct NodePipesTest : public ::testing::Test {
    Ref<TestHWNode> node{new TestHWNode("node-1")};

    // The index of the pipe under an exclusive connection.
    int pipeOf(const Async& connection) { return node->indexOf(connection->getPipe()); }
};

} // namespace

TEST_F(NodePipesTest, SharedPipeIsOneUntilItsLinkDrops)
{
    Async first(node->getAsyncConnection(false));
    Async second(node->getAsyncConnection(false));
    std::unique_ptr<KRASyncConnection> sync(node->getSyncConnection(false));
    ASSERT_TRUE(first && second && sync);
    EXPECT_EQ(1u, node->pipeCount());
    EXPECT_EQ(first->getPipe(), second->getPipe());
    EXPECT_EQ(0, node->directorAt(0).count("file_transfer", "create_socket"));

    node->directorAt(0).stop(); // the link drops; the loop closes the pipe
    ASSERT_TRUE(eventually([&] { return !first->getPipe()->isConnected(); }));
    Async third(node->getAsyncConnection(false));
    ASSERT_TRUE(third);
    EXPECT_EQ(2u, node->pipeCount());
    EXPECT_EQ(1, node->indexOf(third->getPipe()));
    EXPECT_TRUE(third->getPipe()->isConnected());
}

// A connection closed by its user (a stream that failed in raw mode does
// so) is not handed to the next request while the loop has yet to end it:
// the next request would be ended with it.
TEST_F(NodePipesTest, ClosedPipeIsNotReusedBeforeTheLoopEndsIt)
{
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        Async first(node->getAsyncConnection(exclusive));
        ASSERT_TRUE(first);
        KRAPipe* closed = first->getPipe();
        first->close();
        first.reset(); // an exclusive pipe goes back to the pool
        Async next(node->getAsyncConnection(exclusive));
        ASSERT_TRUE(next);
        EXPECT_NE(closed, next->getPipe());
        EXPECT_FALSE(next->getPipe()->isClosing());
    }
}

TEST_F(NodePipesTest, NewExclusivePipeSendsCreateSocketOnce)
{
    Async connection(node->getAsyncConnection(true));
    ASSERT_TRUE(connection);
    FakeDirector& director = node->directorAt(0);
    ASSERT_TRUE(director.waitForPackets(1));
    std::vector<FakeDirector::Packet> packets = director.packets();
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ("file_transfer", packets[0].target);
    EXPECT_EQ("create_socket", packets[0].command);
    EXPECT_EQ("data{create_socket}", packets[0].data);
    EXPECT_FALSE(packets[0].id.empty());

    // Given back and taken again: the same pipe, no second command.
    connection.reset();
    Async again(node->getAsyncConnection(true));
    ASSERT_TRUE(again);
    EXPECT_EQ(0, pipeOf(again));
    EXPECT_EQ(1u, node->pipeCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, director.count("file_transfer", "create_socket"));
}

TEST_F(NodePipesTest, ExclusiveConnectionsEachHaveTheirOwnPipe)
{
    Async a(node->getAsyncConnection(true));
    std::unique_ptr<KRASyncConnection> b(node->getSyncConnection(true));
    Async shared(node->getAsyncConnection(false));
    ASSERT_TRUE(a && b && shared);
    EXPECT_EQ(3u, node->pipeCount());
    for (size_t i = 0; i < 3; ++i) {
        int expected = node->pipeAt(i) == shared->getPipe() ? 0 : 1;
        EXPECT_TRUE(node->directorAt(i).waitForPackets(expected)) << i;
        EXPECT_EQ(expected, node->directorAt(i).count("file_transfer", "create_socket")) << i;
    }
}

TEST_F(NodePipesTest, PoolGivesBackTheFirstKeepsTheLastAndReleasesTheRest)
{
    Async c1(node->getAsyncConnection(true));
    Async c2(node->getAsyncConnection(true));
    Async c3(node->getAsyncConnection(true));
    ASSERT_TRUE(c1 && c2 && c3);
    EXPECT_EQ(0, pipeOf(c1));
    EXPECT_EQ(1, pipeOf(c2));
    EXPECT_EQ(2, pipeOf(c3));
    c1.reset();
    c2.reset();
    c3.reset();

    Async next(node->getAsyncConnection(true));
    ASSERT_TRUE(next);
    EXPECT_EQ(0, pipeOf(next));
    EXPECT_EQ(3u, node->pipeCount());

    // c3's pipe waits idle in the pool and c2's left the node: closing the
    // node's pipes reaches c1's (in use) and c3's (idle), not c2's.
    node->closePipes();
    EXPECT_TRUE(node->directorAt(0).waitForClose());
    EXPECT_TRUE(node->directorAt(2).waitForClose());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(node->directorAt(1).linkClosed());

    // The pool is empty now: the next connection makes a new pipe.
    Async fresh(node->getAsyncConnection(true));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(3, pipeOf(fresh));
    EXPECT_TRUE(node->directorAt(3).waitForPackets(1));
}

TEST_F(NodePipesTest, DisconnectedPooledPipeIsReplaced)
{
    Async first(node->getAsyncConnection(true));
    ASSERT_TRUE(first);
    node->directorAt(0).stop();
    ASSERT_TRUE(eventually([&] { return !first->getPipe()->isConnected(); }));
    first.reset();
    Async second(node->getAsyncConnection(true));
    ASSERT_TRUE(second);
    EXPECT_EQ(1, pipeOf(second));
    EXPECT_TRUE(node->directorAt(1).waitForPackets(1));
    EXPECT_EQ(1, node->directorAt(1).count("file_transfer", "create_socket"));
}

TEST_F(NodePipesTest, ClosePipesClosesUnderAHeldConnection)
{
    Async exclusive(node->getAsyncConnection(true));
    Async shared(node->getAsyncConnection(false));
    ASSERT_TRUE(exclusive && shared);
    node->closePipes();
    EXPECT_TRUE(eventually([&] { return !exclusive->getPipe()->isConnected(); }));
    EXPECT_TRUE(eventually([&] { return !shared->getPipe()->isConnected(); }));
    EXPECT_TRUE(node->directorAt(0).waitForClose());
    EXPECT_TRUE(node->directorAt(1).waitForClose());
}

TEST_F(NodePipesTest, NoPipeMeansNoConnection)
{
    node->refusePipes(true);
    EXPECT_EQ(nullptr, node->getPipe());
    EXPECT_EQ(nullptr, node->getExclusivePipe());
    EXPECT_EQ(nullptr, node->getAsyncConnection(false));
    EXPECT_EQ(nullptr, node->getAsyncConnection(true));
    EXPECT_EQ(nullptr, node->getSyncConnection(false));
    EXPECT_EQ(nullptr, node->getSyncConnection(true));
    EXPECT_EQ(0u, node->pipeCount());
    node->refusePipes(false);
    Async later(node->getAsyncConnection(true));
    EXPECT_TRUE(later);
}

TEST_F(NodePipesTest, OldDirectorGetsTextAndStillSeesCreateSocket)
{
    Ref<TestHWNode> old(new TestHWNode(nullptr, FakeDirector::kOldVersion));
    Async connection(old->getAsyncConnection(true));
    ASSERT_TRUE(connection);
    ASSERT_TRUE(old->directorAt(0).waitForPackets(1));
    EXPECT_EQ(1, old->directorAt(0).count("file_transfer", "create_socket"));
    EXPECT_TRUE(eventually([&] { return connection->getPipe()->getVersion() == 20599; }));
}

TEST_F(NodePipesTest, LastReferenceClosesEveryPipe)
{
    Async a(node->getAsyncConnection(true));
    Async b(node->getAsyncConnection(true));
    ASSERT_TRUE(a && b);
    a.reset();
    b.reset();
    Async inUse(node->getAsyncConnection(true)); // a's pipe; b's stays in the pool
    Async shared(node->getAsyncConnection(false));
    ASSERT_TRUE(inUse && shared);
    ASSERT_EQ(3u, node->pipeCount());
    KRAPipe* sharedPipe = shared->getPipe();

    std::vector<bool> closed;
    node->onTeardown = [&](TestHWNode& dying) {
        for (size_t i = 0; i < dying.pipeCount(); ++i)
            closed.push_back(dying.directorAt(i).waitForClose());
    };
    node.reset(); // the last reference: every pipe is closed, in use or idle
    EXPECT_EQ((std::vector<bool>{true, true, true}), closed);
    EXPECT_FALSE(sharedPipe->isConnected());
    EXPECT_FALSE(inUse->getPipe()->isConnected());
    // The caller's connections still hold their pipes; deleting them frees
    // the rest (LeakSanitizer checks at exit).
    inUse.reset();
    shared.reset();
}
