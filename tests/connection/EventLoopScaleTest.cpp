// The event loop under load: thousands of descriptors under epoll, a listener
// with a full backlog, and children reaped while the loop sleeps.
#include "LoopBackends.h"
#include "common/internal/ReapedChildren.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRANamedPipeListener.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

bool scaleEventually(const std::function<bool()>& pred)
{
    for (int i = 0; i < 1000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

struct LoopRef {
    explicit LoopRef(KRAEventLoop::Backend backend) : loop(new KRAEventLoop("scale", backend)) {}
    ~LoopRef()
    {
        loop->stopLoopThread();
        loop->destroy();
    }
    KRAEventLoop* loop;
};

// Reads the byte of each ready pipe and records the descriptor; the handler
// of an even-numbered pipe removes the handler of the pipe after it.
class PipeReader : public KRAIOHandler {
public:
    int readEvent(int fd) override
    {
        char byte;
        EXPECT_EQ(1, read(fd, &byte, 1));
        order.push_back(fd);
        auto position = std::find(reads.begin(), reads.end(), fd) - reads.begin();
        if (position % 2 == 0 && position + 1 < static_cast<long>(reads.size()))
            loop->delHandler(reads[position + 1]);
        if (order.size() == reads.size() / 2)
            loop->stopLoop();
        return 0;
    }
    int writeEvent(int) override { return 0; }

    KRAEventLoop* loop = nullptr;
    std::vector<int> reads;
    std::vector<int> order;
};

} // namespace

TEST(EventLoopScale, TwoThousandDescriptorsUnderEpollWithRemovalInsideCallbacks)
{
    const int kPipes = 2000;
    if (!kratest::raiseDescriptorLimit(2 * kPipes + 64))
        GTEST_SKIP() << "the hard descriptor limit is below " << 2 * kPipes + 64;
    LoopRef ref(KRAEventLoop::Backend::Epoll);
    PipeReader reader;
    reader.loop = ref.loop;
    std::vector<int> writes;
    for (int i = 0; i < kPipes; ++i) {
        int ends[2];
        ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
        reader.reads.push_back(ends[0]);
        writes.push_back(ends[1]);
    }
    std::sort(reader.reads.begin(), reader.reads.end());
    ASSERT_GE(reader.reads.back(), FD_SETSIZE); // beyond what select() could watch
    for (int fd : reader.reads) {
        ASSERT_EQ(0, ref.loop->addHandler(fd, &reader));
        ASSERT_EQ(0, ref.loop->addReader(fd));
    }
    for (int fd : writes)
        ASSERT_EQ(1, write(fd, "x", 1));
    ref.loop->loop();

    // Every even-ranked pipe was read, in ascending order; every pipe whose
    // handler an earlier callback removed was not.
    ASSERT_EQ(size_t(kPipes / 2), reader.order.size());
    for (int i = 0; i < kPipes / 2; ++i)
        EXPECT_EQ(reader.reads[2 * i], reader.order[i]) << i;
    for (int fd : reader.reads)
        close(fd);
    for (int fd : writes)
        close(fd);
}

namespace {

class EventLoopChildReaping : public ::testing::TestWithParam<KRAEventLoop::Backend> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, EventLoopChildReaping, kratest::loopBackends(),
                         kratest::backendName);

// Nothing but the child's exit happens: SIGCHLD through the signal ring is
// what wakes the loop to reap it.
TEST_P(EventLoopChildReaping, ChildReapedWhileTheLoopSleepsKeepsItsStatus)
{
    LoopRef ref(GetParam());
    ASSERT_EQ(0, ref.loop->startLoopThread());
    // The loop installs its catcher when it starts; wait until it has.
    ASSERT_TRUE(scaleEventually([] {
        struct sigaction current;
        return sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler != SIG_DFL;
    }));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usleep(50 * 1000);
        _exit(5);
    }
    ASSERT_TRUE(scaleEventually([&] { return KRAReapedChildren::contains(child); }));
    int status = 0;
    ASSERT_TRUE(KRAReapedChildren::claim(child, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(5, WEXITSTATUS(status));
}

namespace {

// Keeps the accepted descriptors; may connect one more client to its own
// socket from newClient, so that the backlog never empties.
class CountingListener : public KRANamedPipeListener {
public:
    ~CountingListener() override
    {
        for (int fd : accepted)
            ::close(fd);
        for (int fd : connectors)
            ::close(fd);
    }
    int readEvent(int fd) override
    {
        ++readEvents;
        return KRANamedPipeListener::readEvent(fd);
    }
    int newClient(int fd) override
    {
        std::lock_guard<std::mutex> guard(lock);
        accepted.push_back(fd);
        if (refill)
            connectClient(&connectors);
        return 0;
    }
    size_t acceptedCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return accepted.size();
    }
    // A non-blocking client socket connected to the listener; false when
    // the backlog is full.
    bool connectClient(std::vector<int>* into)
    {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", getAddress().path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
        into->push_back(fd);
        return true;
    }

    std::mutex lock;
    std::vector<int> accepted;
    std::vector<int> connectors;
    std::atomic<int> readEvents{0};
    bool refill = false;
};

} // namespace

TEST(ListenerBacklog, PendingClientsAreAcceptedInOneTurnAndTwoHundredAreAllServed)
{
    kratest::TempDir dir{kratest::TempDir::kPlainPath}; // its sockets lie below it
    LoopRef ref(KRAEventLoop::Backend::Epoll);
    CountingListener listener;
    ASSERT_EQ(0, listener.listen(KRANamedPipeAddress(dir.file("busy.sock")), ref.loop));
    // Fill the backlog while the loop does not run.
    std::vector<int> clients;
    while (clients.size() < 200 && listener.connectClient(&clients)) {
    }
    ASSERT_GT(clients.size(), 1u);
    ASSERT_EQ(0, ref.loop->startLoopThread());
    ASSERT_TRUE(scaleEventually([&] { return listener.acceptedCount() == clients.size(); }));
    EXPECT_LE(listener.readEvents.load(), 2);

    // The rest of 200 clients connect (blocking while the backlog is full).
    size_t first = clients.size();
    std::thread connector([&] {
        for (size_t i = first; i < 200; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof address.sun_path, "%s",
                     dir.file("busy.sock").c_str());
            EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
            clients.push_back(fd);
        }
    });
    connector.join();
    EXPECT_TRUE(scaleEventually([&] { return listener.acceptedCount() == 200; }));
    ref.loop->stopLoopThread();
    for (int fd : clients)
        close(fd);
}

TEST(ListenerBacklog, OneReadableEventAcceptsABoundedNumber)
{
    kratest::TempDir dir{kratest::TempDir::kPlainPath}; // its sockets lie below it
    LoopRef ref(KRAEventLoop::Backend::Epoll);
    CountingListener listener;
    ASSERT_EQ(0, listener.listen(KRANamedPipeAddress(dir.file("endless.sock")), ref.loop));
    std::vector<int> clients;
    ASSERT_TRUE(listener.connectClient(&clients));
    // Each accepted client brings the next: only the bound ends the event.
    listener.refill = true;
    EXPECT_EQ(0, listener.readEvent(listener.getHandle()));
    EXPECT_EQ(size_t(KRANamedPipeListener::kAcceptsPerTurn), listener.acceptedCount());
    listener.refill = false;
    for (int fd : clients)
        close(fd);
}
