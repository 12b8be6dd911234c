// Removal of handlers and timers from a thread other than the loop's: once
// delHandler returns no callback of the handler runs, so it may be destroyed.
#include "LoopBackends.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRANamedPipeListener.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

const int kRounds = 10000;

// Set while a callback of the object under test runs; a removal that
// returned while it is set let the caller destroy a running handler.
std::atomic<bool> g_inside{false};
std::atomic<int> g_entered{0};
// Wakes the waiters of g_entered the moment a callback starts, while it
// surely still runs.
std::mutex g_enteredLock;
std::condition_variable g_enteredChanged;

// Keeps the loop thread in the callback for a few microseconds and touches
// the handler's own memory on the way out.
void busyCallback(std::atomic<int>* touched)
{
    g_inside = true;
    {
        std::lock_guard<std::mutex> lock(g_enteredLock);
        ++g_entered;
    }
    g_enteredChanged.notify_all();
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ++*touched;
    g_inside = false;
}

bool waitEntered(int before)
{
    std::unique_lock<std::mutex> lock(g_enteredLock);
    return g_enteredChanged.wait_for(lock, std::chrono::seconds(30),
                                     [before] { return g_entered.load() != before; });
}

class BusyListener : public KRANamedPipeListener {
public:
    int newClient(int fd) override
    {
        ::close(fd);
        busyCallback(&m_touched);
        return 0;
    }

private:
    std::atomic<int> m_touched{0};
};

class BusyTimer : public KRATimeoutHandler {
public:
    void timeoutEvent(long, unsigned int) override { busyCallback(&m_touched); }

private:
    std::atomic<int> m_touched{0};
};

bool connectTo(const std::string& path)
{
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

class EventLoopRemoval : public ::testing::TestWithParam<KRAEventLoop::Backend> {
protected:
    void SetUp() override
    {
        loop = new KRAEventLoop("removal", GetParam());
        ASSERT_EQ(0, loop->startLoopThread());
    }
    void TearDown() override
    {
        loop->stopLoopThread();
        loop->destroy();
    }
    KRAEventLoop* loop = nullptr;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, EventLoopRemoval, kratest::loopBackends(), kratest::backendName);

// Clients connect in a tight loop while each listener is removed and
// destroyed; every other round removes it while newClient surely runs.
TEST_P(EventLoopRemoval, ListenerDestroyedRightAfterRemovalWhileClientsConnect)
{
    kratest::TempDir dir{kratest::TempDir::kPlainPath}; // its sockets lie below it
    std::string path = dir.file("churn.sock");
    // The clients wait for a listener between rounds instead of polling for
    // one; a connection refused while it goes away is tried again shortly.
    std::mutex stateLock;
    std::condition_variable stateChanged;
    bool stop = false;
    bool listening = false;
    auto setState = [&](bool* flag, bool value) {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            *flag = value;
        }
        stateChanged.notify_all();
    };
    std::thread clients([&] {
        std::unique_lock<std::mutex> lock(stateLock);
        while (!stop) {
            if (!listening) {
                stateChanged.wait(lock, [&] { return listening || stop; });
                continue;
            }
            lock.unlock();
            if (!connectTo(path))
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            lock.lock();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        BusyListener* listener = new BusyListener;
        ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
        setState(&listening, true);
        if (round % 2 == 0 && !waitEntered(g_entered.load())) {
            ADD_FAILURE() << "no client accepted in round " << round;
            delete listener;
            break;
        }
        ASSERT_EQ(0, loop->delHandler(listener->getHandle()));
        EXPECT_FALSE(g_inside.load()) << round;
        setState(&listening, false);
        delete listener;
    }
    setState(&stop, true);
    clients.join();
}

// Timers due at once are removed and destroyed as they fire; every other
// round removes the timer while its callback surely runs.
TEST_P(EventLoopRemoval, TimerDeletedRightAfterRemovalWhileItFires)
{
    for (int round = 0; round < kRounds; ++round) {
        BusyTimer* timer = new BusyTimer;
        timer->set(0, 0);
        int before = g_entered.load();
        ASSERT_EQ(0, loop->addHandler(timer));
        if (round % 2 == 0) {
            ASSERT_TRUE(waitEntered(before)) << round;
        }
        ASSERT_EQ(0, loop->delHandler(timer));
        EXPECT_FALSE(g_inside.load()) << round;
        delete timer;
    }
}

// From the loop thread removal never waits: a timer removing itself, and a
// descriptor handler removing itself, return at once.
TEST_P(EventLoopRemoval, RemovalFromTheLoopThreadDoesNotWait)
{
    class SelfRemoving : public KRATimeoutHandler, public KRAIOHandler {
    public:
        explicit SelfRemoving(KRAEventLoop* owner) : m_loop(owner) {}
        void timeoutEvent(long, unsigned int) override
        {
            m_loop->delHandler(static_cast<KRATimeoutHandler*>(this));
            ++done;
        }
        int readEvent(int fd) override
        {
            m_loop->delHandler(fd);
            ++done;
            return 0;
        }
        int writeEvent(int) override { return 0; }
        std::atomic<int> done{0};

    private:
        KRAEventLoop* m_loop;
    };
    SelfRemoving both(loop);
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    ASSERT_EQ(0, loop->addHandler(ends[0], &both));
    ASSERT_EQ(0, loop->addReader(ends[0]));
    ASSERT_EQ(1, write(ends[1], "x", 1));
    both.set(0, 0);
    ASSERT_EQ(0, loop->addHandler(static_cast<KRATimeoutHandler*>(&both)));
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (both.done < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(2, both.done.load());
    close(ends[0]);
    close(ends[1]);
}
