// The descriptor pipe: socket pairs, non-blocking steps that survive
// spurious wake-ups, blocking message calls and the forced close.
#include "PipeTestSupport.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>

using namespace pipetest;

namespace {

bool isNonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

bool isCloseOnExec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Two RecordingPipes on the two ends of one connected socket pair. Each is attached to its own
// descriptor for reading and writing, so both sides use the pipe API.
struct PipePair {
    PipePair()
    {
        EXPECT_EQ(0, KRAIOPipe::createPipes(localFd, peerFd, true));
        local.reset(new RecordingPipe);
        peer.reset(new RecordingPipe);
        local->attach(localFd, localFd);
        peer->attach(peerFd, peerFd);
    }
    int localFd = -1;
    int peerFd = -1;
    Ref<RecordingPipe> local;
    Ref<RecordingPipe> peer;
};

} // namespace

TEST(IOPipeTest, CreatePipesSetsFlags)
{
    // With both set, both ends are non-blocking; with it clear, only the first is. Close-on-exec
    // is set on both ends either way.
    for (bool both : {true, false}) {
        int first = -1;
        int second = -1;
        ASSERT_EQ(0, KRAIOPipe::createPipes(first, second, both));
        EXPECT_TRUE(isNonBlocking(first));
        EXPECT_EQ(both, isNonBlocking(second));
        EXPECT_TRUE(isCloseOnExec(first));
        EXPECT_TRUE(isCloseOnExec(second));
        ::close(first);
        ::close(second);
    }
}

TEST(IOPipeTest, MessagesRoundTripThroughBlockingCalls)
{
    PipePair pair;
    pair.local->setMessageType(true);
    for (const char* id : {"one", "two"})
        ASSERT_EQ(0, pair.local->writeMessage(makeMessage(KRA_PROTOCOL_VERSION, id)));
    for (const char* id : {"one", "two"}) {
        KRAMessage* message = nullptr;
        ASSERT_EQ(0, pair.peer->readMessage(message));
        // The Ref takes over the message readMessage allocated, so it is freed on each pass.
        Ref<KRAMessage> held(message);
        EXPECT_EQ(id, messageId(message));
    }
    // readMessage into an existing message replaces its content.
    ASSERT_EQ(0, pair.local->writeMessage(makeMessage(KRA_PROTOCOL_VERSION, "three")));
    Ref<KRAMessage> target(makeMessage(KRA_PROTOCOL_VERSION, "old"));
    // A non-null pointer is passed in, and target still owns the message afterwards.
    KRAMessage* into = target.get();
    ASSERT_EQ(0, pair.peer->readMessage(into));
    EXPECT_EQ("three", messageId(target.get()));
}

// A request is left pending, then the other end goes away. The blocking read sees end of file and
// returns -1 with no message, and the pipe disconnects. The pending handler is then aborted with
// -1.
TEST(IOPipeTest, ReadMessageClosesOnEndOfFile)
{
    PipePair pair;
    Ref<RecordingHandler> handler(new RecordingHandler);
    KRATaskId id;
    ASSERT_EQ(0, pair.peer->post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), &id, false));
    // Dropping local's last reference closes its descriptor, which is the peer's end of file.
    pair.local.reset();
    KRAMessage* message = nullptr;
    EXPECT_EQ(-1, pair.peer->readMessage(message));
    EXPECT_EQ(nullptr, message);
    EXPECT_FALSE(pair.peer->isConnected());
    EXPECT_EQ(-1, handler->lastAbort.load());
}

TEST(IOPipeTest, ReadStepOnAnEmptyDescriptorKeepsThePipe)
{
    PipePair pair;
    // Nothing to read (a spurious wake-up): the step succeeds.
    EXPECT_EQ(0, pair.local->read());
    EXPECT_TRUE(pair.local->isConnected());
    // End of file fails it.
    ::shutdown(pair.peerFd, SHUT_WR);
    EXPECT_EQ(-1, pair.local->read());
}

// A pipe without descriptors, never attached or detached, has nothing to
// wait on: every blocking call fails at once. The calls run in a child that
// an alarm ends, so a call that waits for ever fails the test instead of
// hanging it.
TEST(IOPipeTest, BlockingCallsWithoutDescriptorsFailAtOnce)
{
    struct Call {
        const char* name;
        std::function<int(KRAIOPipe&)> run;
    };
    const Call calls[] = {
        {"read",
         [](KRAIOPipe& pipe) {
             char data[10];
             return pipe.read(data, 10);
         }},
        {"write", [](KRAIOPipe& pipe) { return pipe.write("0123456789", 10); }},
        {"readMessage",
         [](KRAIOPipe& pipe) {
             KRAMessage* message = nullptr;
             return pipe.readMessage(message);
         }},
        {"writeMessage",
         [](KRAIOPipe& pipe) { return pipe.writeMessage(makeMessage(KRA_PROTOCOL_VERSION)); }},
    };
    EXPECT_IN_CHILD({
        alarm(5);
        for (const Call& call : calls) {
            // false tries a pipe that was never attached. true attaches and then detaches, leaving
            // the descriptors open for the test to close.
            for (bool detached : {false, true}) {
                Ref<RecordingPipe> pipe(new RecordingPipe);
                int first = -1;
                int second = -1;
                if (detached) {
                    ASSERT_EQ(0, KRAIOPipe::createPipes(first, second, true));
                    pipe->attach(first, first);
                    pipe->detach();
                }
                // Well below the interval at which a blocking call looks for a
                // forced close. The fastest of three tries counts, so a loaded
                // machine pausing the child once does not fail the test; a call
                // that really waits takes the whole interval every time.
                auto fastest = std::chrono::steady_clock::duration::max();
                for (int attempt = 0; attempt < 3; ++attempt) {
                    auto start = std::chrono::steady_clock::now();
                    // Each try must fail with -1, not just fail fast.
                    EXPECT_EQ(-1, call.run(*pipe)) << call.name << (detached ? " detached" : "");
                    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
                }
                EXPECT_LT(fastest, std::chrono::milliseconds(100)) << call.name;
                if (detached) {
                    ::close(first);
                    ::close(second);
                }
            }
        }
    });
}

TEST(IOPipeTest, WriteStepAsksForAnotherEventWhenTheSocketIsFull)
{
    PipePair pair;
    pair.local->setMessageType(true);
    // A small send buffer makes the socket fill after a few messages instead of taking many
    // megabytes. The outer loop stops at 10000 posts or at the first nonzero write result.
    int small = 4096;
    setsockopt(pair.localFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    Ref<RecordingHandler> handler(new RecordingHandler);
    int result = 0;
    int posted = 0;
    for (; posted < 10000 && result == 0; ++posted) {
        KRATaskId id;
        ASSERT_EQ(0,
                  pair.local->post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), &id, false));
        // A non-null getWriteBuffer means output is still pending, so writing goes on until it
        // empties or the step stops.
        while ((result = pair.local->write(false)) == 0 && pair.local->getWriteBuffer())
            ;
    }
    // -2 means the socket was full and the step asks for another write event, with the pipe still
    // connected.
    EXPECT_EQ(-2, result);
    EXPECT_TRUE(pair.local->isConnected());
    // Draining the peer lets everything through; every request's handler
    // learns that its message left.
    while (pair.local->getWriteBuffer() || result == -2) {
        char sink[65536];
        while (recv(pair.peerFd, sink, sizeof(sink), MSG_DONTWAIT) > 0)
            ;
        result = pair.local->write(false);
        ASSERT_TRUE(result == 0 || result == -2);
        if (result == 0 && !pair.local->getWriteBuffer())
            break;
    }
    // posted was incremented for the last message too, so it equals the number posted. Every
    // handler was told exactly once.
    EXPECT_EQ(posted, handler->writesFinished.load());
}

TEST(IOPipeTest, WritingToAVanishedPeerFailsWithoutSigpipe)
{
    // The child restores SIGPIPE's default action, which would kill it on a write to a closed
    // socket. The test passes only if the write does not raise the signal, returns -1 and
    // disconnects the pipe.
    EXPECT_IN_CHILD({
        signal(SIGPIPE, SIG_DFL);
        PipePair pair;
        pair.peer.reset();
        EXPECT_EQ(-1, pair.local->writeMessage(makeMessage(KRA_PROTOCOL_VERSION)));
        EXPECT_FALSE(pair.local->isConnected());
    });
}

TEST(IOPipeTest, ForceCloseWakesAThreadInSelect)
{
    PipePair pair;
    int fd = pair.local->getReadHandle();
    // -2 means the waiter has not returned yet. -3 means select reported something other than one
    // ready descriptor.
    std::atomic<int> seen{-2};
    std::thread waiter([&]() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        int ready = select(fd + 1, &set, nullptr, nullptr, nullptr);
        char byte;
        seen = ready == 1 ? static_cast<int>(::read(fd, &byte, 1)) : -3;
    });
    // Gives the waiter time to enter select, and the check confirms it has not returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(-2, seen.load());
    int before = kratest::countOpenFds();
    pair.local->forceClose();
    waiter.join();
    EXPECT_EQ(0, seen.load());                  // end of file
    EXPECT_EQ(fd, pair.local->getReadHandle()); // the number stays taken
    // The open-descriptor count is unchanged: the number is not freed for reuse, even though the
    // waiter saw end of file.
    EXPECT_EQ(before, kratest::countOpenFds());
    pair.local->forceClose(); // a second call changes nothing
    EXPECT_EQ(fd, pair.local->getReadHandle());
    // The peer sees the link go.
    char byte;
    // A recv of 0 is end of file on the peer's side.
    EXPECT_EQ(0, recv(pair.peerFd, &byte, 1, 0));
}

TEST(IOPipeTest, ForceCloseWakesABlockingReadMessage)
{
    PipePair pair;
    // 1 is neither result readMessage gives here, so it marks a read that has not returned.
    std::atomic<int> result{1};
    std::thread reader([&]() {
        KRAMessage* message = nullptr;
        result = pair.local->readMessage(message);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.local->forceClose();
    reader.join();
    EXPECT_EQ(-1, result.load());
}

TEST(IOPipeTest, OneRawWriteAtATimeBeforeQueuedMessages)
{
    PipePair pair;
    pair.local->setMessageType(true);
    Ref<RecordingHandler> writer(new RecordingHandler);
    // Static so the bytes stay valid while the raw write is pending.
    static char data[] = "0123456789";
    ASSERT_EQ(0, pair.local->post(makeMessage(KRA_PROTOCOL_VERSION, "queued")));
    // The raw write is started after a message was queued, yet it goes out first. Only one can be
    // pending, so a second start fails.
    ASSERT_EQ(0, pair.local->startRawWrite(writer.get(), data, 10));
    EXPECT_EQ(-1, pair.local->startRawWrite(writer.get(), data, 10));
    // This step sends only the raw bytes and tells the writer. The queued message needs the second
    // step.
    ASSERT_EQ(0, pair.local->write(false));
    EXPECT_EQ(1, writer->writesFinished.load());
    char out[10];
    EXPECT_EQ(10, pair.peer->read(out, 10));
    EXPECT_EQ(0, memcmp(out, data, 10));
    KRAMessage* message = nullptr;
    ASSERT_EQ(0, pair.local->write(false));
    ASSERT_EQ(0, pair.peer->readMessage(message));
    EXPECT_EQ("queued", messageId(message));
    // Nothing else holds this message, so it is destroyed here.
    message->destroy();
}

TEST(IOPipeTest, CloseIsDoneOnce)
{
    PipePair pair;
    Ref<RecordingHandler> handler(new RecordingHandler);
    ASSERT_EQ(0, pair.local->subscribe("news", handler.get()));
    // The first close aborts the subscriber with the given code, -7.
    EXPECT_EQ(0, pair.local->close(-7));
    EXPECT_EQ(-7, handler->lastAbort.load());
    // A second close still returns 0 but aborts no one again, so lastAbort stays -7.
    EXPECT_EQ(0, pair.local->close(-8));
    EXPECT_EQ(1, handler->aborts.load());
    Ref<KRAMessage> late(makeMessage(KRA_PROTOCOL_VERSION));
    // Posting after close fails, and ownership stays with the caller, so the Ref frees the
    // message.
    EXPECT_EQ(-1, pair.local->post(late.get())); // the caller keeps it
}

TEST(IOPipeTest, DescriptorsClosedByTheLastReference)
{
    int before = kratest::countOpenFds();
    {
        PipePair pair;
        // createPipes adds two descriptors, and forceClose leaves that count unchanged. Leaving
        // the scope drops the last reference to each pipe and closes both.
        EXPECT_EQ(before + 2, kratest::countOpenFds());
        pair.local->forceClose();
        EXPECT_EQ(before + 2, kratest::countOpenFds());
    }
    EXPECT_EQ(before, kratest::countOpenFds());
}
