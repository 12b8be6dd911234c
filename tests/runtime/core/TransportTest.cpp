/*
 * Tests a transport that carries messages between a router's loop thread and a peer over a socket.
 * Each test starts a router loop and creates an accesser and its transport on that loop, and later
 * calls into them also go through runOnLoop. The test reads the socket's other end through its own
 * pipe on duplicated descriptors. The tests cover sync sends queuing behind waiting output, the
 * priority that only requests set, the output bound that closes the link once, terminating a
 * peer's process group, and a descriptor-leak check over ten thousand answered messages.
 */
#include "common/AutoDestroy.h"
#include "common/FdLeakCheck.h"
#include "common/internal/ChildLauncher.h"
#include "common/internal/ReapedChildren.h"
#include "connection/KRAIOPipe.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using kratest::newRequest;
using kratest::TestAccesser;
using kratest::TestRouter;
using kratest::TestTransport;

namespace {

// A request carrying bytes of payload, large enough to outlast the socket's buffer.
KRAMessage* bigRequest(const std::string& id, size_t bytes)
{
    KRAMessage* message = newRequest(id, 0);
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->newChild("data", "");
    // The payload is a single string of bytes 'x' characters under "data", so the message size
    // grows with bytes.
    cursor->putValue(std::string(bytes, 'x'), "value");
    return message;
}

// The test's end of a transport, read as the peer process would.
class TransportEnd {
public:
    explicit TransportEnd(int fd) : m_pipe(new KRAIOPipe())
    {
        // Both directions get their own duplicate, so closing this pipe leaves the transport's own
        // descriptor open.
        m_pipe->attach(dup(fd), dup(fd));
        m_pipe->setMessageType(true);
    }
    ~TransportEnd() { m_pipe->close(0); }
    // The identifier of the next message; "" at the end.
    std::string next()
    {
        KRAMessage* message = nullptr;
        // A failed read and a null message both count as the end, so reading in a loop stops once
        // the socket closes.
        if (m_pipe->readMessage(message) != 0 || !message)
            return "";
        std::string id;
        message->getID(&id);
        message->destroy();
        return id;
    }

private:
    auto_destroy<KRAIOPipe> m_pipe;
};

// One router with its loop running, one accesser and one transport.
struct Link {
    Link()
    {
        router.start();
        // The accesser and transport are made on the loop thread, and the tests read them right
        // after runOnLoop returns.
        router.runOnLoop([this] {
            accesser = new TestAccesser(&router);
            transport = accesser->opStart();
        });
    }
    ~Link()
    {
        router.runOnLoop([this] { delete accesser; });
    }
    // A peer process on the transport's socket; handOver closes the test's
    // end, so that the process's exit ends the socket.
    kratest::PeerProcess startPeer(bool surviveTerm, bool withGrandchild, bool handOver = false)
    {
        kratest::PeerProcess peer;
        router.runOnLoop([&] {
            peer = kratest::startPeer(accesser->peerFd(transport), surviveTerm, withGrandchild);
            // With handOver the accesser gives up its end of the socket, so the peer's exit is
            // what closes it.
            if (handOver)
                accesser->handOverPeer(transport);
            // The transport knows no process until this pid is set; without it, terminate has
            // nothing to signal.
            transport->setPid(peer.pid);
        });
        return peer;
    }
    int disconnects()
    {
        int count = 0;
        router.runOnLoop([&] { count = accesser->disconnects(); });
        return count;
    }
    TestRouter router;
    TestAccesser* accesser = nullptr;
    TestTransport* transport = nullptr;
};

int endedBy(pid_t pid)
{
    int status = 0;
    // Gives -1 when the process has not ended in time, the signal number when a signal killed it,
    // and 0 for its own exit.
    if (KRAChildLauncher::wait(pid, 20000, &status) != KRAChildLauncher::kEnded)
        return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

TEST(Transport, SyncQueuesBehindWaitingOutputAndOnlyRequestsSetThePriority)
{
    Link link;
    int peerFd = link.accesser->peerFd(link.transport);
    bool busy = false;
    bool sentSync = false;
    link.router.runOnLoop([&] {
        link.transport->send(bigRequest("big", 4 << 20), false); // the peer reads nothing yet
        busy = link.transport->getBusy();
        // Per the check at 133, this third argument of 0 makes the message a non-request.
        KRAMessage* note = newRequest("note", 77, 0);
        sentSync = link.transport->send(note, true);
    });
    EXPECT_TRUE(busy);
    EXPECT_TRUE(sentSync);
    // The test's end is made only after both sends, so the 4 MiB payload (4 << 20 bytes) is still
    // waiting when the sync send is queued, and it must arrive first.
    TransportEnd peer(peerFd);
    EXPECT_EQ("big", peer.next());
    EXPECT_EQ("note", peer.next());
    int priority = -1;
    link.router.runOnLoop([&] {
        priority = link.transport->getPriority();
        link.transport->send(newRequest("req", 12), true);
        // Like "note", "other" is no request, so the priority stays at the 12 that "req" set, even
        // though 99 was sent after it.
        link.transport->send(newRequest("other", 99, 0), true);
    });
    EXPECT_EQ(0, priority); // "big" came with priority 0, "note" is no request
    EXPECT_EQ("req", peer.next());
    link.router.runOnLoop([&] { priority = link.transport->getPriority(); });
    EXPECT_EQ(12, priority);
}

TEST(Transport, OutputBoundClosesTheLinkOnce)
{
    Link link;
    TransportEnd peer(link.accesser->peerFd(link.transport)); // the test's end outlives the link
    int accepted = 0;
    bool refused = false;
    link.router.runOnLoop([&] {
        // With a 1 MiB bound and 512 KiB messages, a few sends fill the queue while nothing reads
        // it; the loop stops after 16 sends in any case.
        link.transport->setQueueLimit(1 << 20);
        // The failing send ends the transport: nothing is sent through it after.
        while (accepted < 16 && !refused) {
            if (link.transport->send(bigRequest(std::to_string(accepted), 512 << 10), false))
                ++accepted;
            else
                refused = true;
        }
    });
    EXPECT_TRUE(refused);
    EXPECT_GT(accepted, 0);
    // The refused send reports a single disconnect and leaves the accesser with no transport.
    EXPECT_EQ(1, link.disconnects());
    EXPECT_EQ(0u, link.accesser->transports());
    // What reached the socket arrives as whole messages, in order.
    int read = 0;
    // The ids must count up from "0" with no gap, which proves no message was cut or reordered.
    for (std::string id = peer.next(); !id.empty(); id = peer.next())
        EXPECT_EQ(std::to_string(read++), id);
    EXPECT_LE(read, accepted);
}

TEST(Transport, TerminateWithoutProcessDoesNothing)
{
    Link link;
    bool killed = true;
    link.router.runOnLoop([&] {
        link.transport->terminate();
        killed = link.transport->isKilled();
    });
    EXPECT_FALSE(killed);
}

namespace {

// SIGTERM to the group, SIGKILL when the timer fires, attached or detached.
void killIgnoringGroup(bool detach)
{
    // The fake clock is made before the link, and the kill timer is driven by advancing it.
    kratest::FakeClock clock;
    Link link;
    kratest::PeerProcess peer = link.startPeer(true, true);
    ASSERT_GT(peer.pid, 0);
    ASSERT_GT(peer.grandchild, 0);
    link.router.runOnLoop([&] {
        link.transport->terminate();
        if (detach)
            link.accesser->disconnect(link.transport);
    });
    // Two reports are expected, one each from the leader and the grandchild, since SIGTERM goes to
    // the whole group.
    EXPECT_EQ(2, kratest::countTermReports(peer.report, 2, 10000));
    EXPECT_TRUE(kratest::processAlive(peer.pid));
    // Nine seconds leave the group alive, and the tenth fires the SIGKILL, in both the attached
    // and the detached case.
    clock.advance(9, &link.router);
    EXPECT_TRUE(kratest::processAlive(peer.pid));
    clock.advance(1, &link.router);
    EXPECT_EQ(SIGKILL, endedBy(peer.pid));
    EXPECT_TRUE(kratest::waitGone(peer.grandchild, 20));
    close(peer.report);
}

} // namespace

TEST(Transport, KillsAGroupThatIgnoresTerm)
{
    // The peer processes and signals are confined to a child of the test process.
    EXPECT_IN_CHILD({ killIgnoringGroup(false); });
}

TEST(Transport, KillsAGroupThatIgnoresTermOnceDetached)
{
    EXPECT_IN_CHILD({ killIgnoringGroup(true); });
}

TEST(Transport, APeerEndingOnTermGetsNoKill)
{
    EXPECT_IN_CHILD({
        kratest::FakeClock clock;
        Link link;
        kratest::PeerProcess peer = link.startPeer(false, false, true);
        link.router.runOnLoop([&] {
            // A message is sent before terminate, and the check that follows expects the process
            // to end on its own with no signal.
            link.transport->send(newRequest("r", 0), false);
            link.transport->terminate();
        });
        EXPECT_EQ(0, endedBy(peer.pid)); // its own exit, no signal
        // The socket's end closes the transport and tells the accesser.
        for (int i = 0; i < 2000 && link.disconnects() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(1, link.disconnects());
        clock.advance(10, &link.router); // no timer left to fire
        close(peer.report);
    });
}

TEST(Transport, AReapedLeadersGroupIsNotSignalled)
{
    EXPECT_IN_CHILD({
        Link link;
        kratest::PeerProcess peer = link.startPeer(false, true);
        ASSERT_GT(peer.grandchild, 0);
        ASSERT_EQ(0, kill(peer.pid, SIGKILL));
        for (int i = 0; i < 4000 && !KRAReapedChildren::contains(peer.pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(KRAReapedChildren::contains(peer.pid));
        link.router.runOnLoop([&] { link.transport->terminate(); });
        EXPECT_EQ(0, kratest::countTermReports(peer.report, 1, 300));
        EXPECT_TRUE(kratest::processAlive(peer.grandchild));
        kill(peer.grandchild, SIGKILL);
        close(peer.report);
    });
}

class TransportLeaks : public kratest::NoFdLeak {};

// Many requests through the queue and two transports whose peers answer each.
TEST_F(TransportLeaks, TenThousandMessages)
{
    const int count = 10000;
    {
        TestRouter router;
        router.start();
        TestAccesser* accesser = nullptr;
        KRATransport* transports[2] = {};
        router.runOnLoop([&] {
            accesser = new TestAccesser(&router);
            transports[0] = accesser->opStart();
            transports[1] = accesser->opStart();
        });
        std::vector<std::thread> peers;
        for (KRATransport* transport : transports) {
            int fd = accesser->peerFd(transport);
            peers.emplace_back([fd] {
                auto_destroy<KRAIOPipe> pipe(new KRAIOPipe());
                pipe->attach(dup(fd), dup(fd));
                pipe->setMessageType(true);
                for (;;) {
                    KRAMessage* message = nullptr;
                    if (pipe->readMessage(message) != 0 || !message)
                        break;
                    std::string id;
                    message->getID(&id);
                    message->destroy();
                    if (id == "end")
                        break;
                    // Each message read is answered with a message of the same id, so the router
                    // should record one received id per request sent.
                    if (pipe->writeMessage(newRequest(id, 0, 0, "op", "client")) != 0)
                        break;
                }
                pipe->close(0);
            });
        }
        // Sends go in 100 batches of 100, each batch run in one loop call.
        for (int i = 0; i < count; i += 100) {
            router.runOnLoop([&, i] {
                for (int j = i; j < i + 100; ++j) {
                    accesser->send(newRequest(std::to_string(j), j % 7));
                    // Freeing the transports in turn and unqueuing after each send spreads the
                    // requests over both peers, with priorities j % 7 from 0 to 6.
                    accesser->setFree(transports[j % 2]);
                    accesser->unqueue();
                }
            });
        }
        router.runOnLoop([&] {
            for (KRATransport* transport : transports)
                transport->send(newRequest("end", 0, 0), false);
        });
        for (std::thread& peer : peers)
            peer.join();
        // The loop waits up to 10 s in 5 ms steps for all 10000 answers.
        for (int i = 0; i < 2000 && router.receivedIDs().size() < size_t(count); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(size_t(count), router.receivedIDs().size());
        // It starts at 1, so the check fails if the loop call never ran.
        size_t outstanding = 1;
        router.runOnLoop([&] {
            outstanding = accesser->countOutstanding(transports[0]) +
                          accesser->countOutstanding(transports[1]) + accesser->getQueueSize();
            delete accesser;
        });
        EXPECT_EQ(0u, outstanding);
    }
}
