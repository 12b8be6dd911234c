// Descriptors, the loop thread, signals and child reaping of the event loop.
#include "LoopBackends.h"
#include "common/internal/ReapedChildren.h"
#include "connection/KRAEventLoop.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits up to five seconds for pred; the loop under test runs on its thread.
bool loopEventually(const std::function<bool()>& pred)
{
    // Polls every 10 milliseconds, 500 times at most; the last call after the loop gives a
    // condition that became true during the final sleep one more chance.
    for (int i = 0; i < 500; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Each entry of /proc/self/task other than "." and ".." is one thread of this process, so
// comparing counts before and after shows whether a loop thread was started or joined.
int countThreads()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

// A connected socket pair, both ends closed on destruction; EXPECT is used because gtest's ASSERT
// returns from a void function and cannot appear in a constructor.
class Pair {
public:
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
    ~Pair()
    {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2];
};

// Appends "r" or "w" for each callback before running the optional hook, so a hook that removes
// the handler still leaves its own event in the string; "rw" means one read, then one write.
class ScriptedHandler : public KRAIOHandler {
public:
    int readEvent(int fd) override
    {
        events += "r";
        if (onRead)
            onRead(fd);
        return 0;
    }
    int writeEvent(int fd) override
    {
        events += "w";
        if (onWrite)
            onWrite(fd);
        return 0;
    }
    std::string events;
    std::function<void(int)> onRead, onWrite;
};

// Runs body on every timeout; the tests arm it with set(0, 0) so it is due as soon as it is
// queued.
class NowTimer : public KRATimeoutHandler {
public:
    explicit NowTimer(std::function<void()> body) : m_body(std::move(body)) {}
    void timeoutEvent(long, unsigned int) override { m_body(); }

private:
    std::function<void()> m_body;
};

// Releases the loop with destroy() and never stops its thread, so every test that starts one also
// calls stopLoopThread itself.
struct LoopHolder {
    explicit LoopHolder(KRAEventLoop::Backend backend) : loop(new KRAEventLoop("test", backend)) {}
    ~LoopHolder() { loop->destroy(); }
    KRAEventLoop* loop;
};

// Every behaviour of the loop holds on both back ends.
class EventLoop : public ::testing::TestWithParam<KRAEventLoop::Backend> {
protected:
    // The back ends refuse different descriptors: select refuses those at or above FD_SETSIZE,
    // while epoll refuses closed ones.
    bool usesSelect() const { return GetParam() == KRAEventLoop::Backend::Select; }
};
class EventLoopSignals : public EventLoop {};
class EventLoopChildren : public EventLoop {};

} // namespace

// Each suite runs once for every back end from kratest::loopBackends(), named by backendName.
INSTANTIATE_TEST_SUITE_P(Backends, EventLoop, kratest::loopBackends(), kratest::backendName);
INSTANTIATE_TEST_SUITE_P(Backends, EventLoopSignals, kratest::loopBackends(), kratest::backendName);
INSTANTIATE_TEST_SUITE_P(Backends, EventLoopChildren, kratest::loopBackends(),
                         kratest::backendName);

TEST_P(EventLoop, ReadThenWriteOnOneDescriptorAndRemovalInsideTheReadEvent)
{
    LoopHolder holder(GetParam());
    KRAEventLoop* loop = holder.loop;
    // Each pair has one byte waiting and free buffer space, so both read ends are readable and
    // writable in the same turn.
    Pair both, removed;
    ASSERT_EQ(1, write(both.fds[1], "x", 1));
    ASSERT_EQ(1, write(removed.fds[1], "x", 1));

    ScriptedHandler keeps, goes;
    // Stopping only here makes the loop run until keeps has seen its write event.
    keeps.onWrite = [&](int fd) {
        loop->delHandler(fd);
        loop->stopLoop();
    };
    // Removing the descriptor inside its read event must suppress the write event already pending
    // for it, hence "r" alone.
    goes.onRead = [&](int fd) { loop->delHandler(fd); };
    for (auto& [fd, handler] :
         {std::make_pair(both.fds[0], &keeps), std::make_pair(removed.fds[0], &goes)}) {
        ASSERT_EQ(0, loop->addHandler(fd, handler));
        ASSERT_EQ(0, loop->addReader(fd));
        ASSERT_EQ(0, loop->addWriter(fd));
    }
    loop->loop();
    // "rw" shows that the read event of a descriptor is dispatched before its write event.
    EXPECT_EQ("rw", keeps.events);
    EXPECT_EQ("r", goes.events);
}

TEST_P(EventLoop, FirstHandlerOfADescriptorIsKept)
{
    LoopHolder holder(GetParam());
    ScriptedHandler first, second;
    EXPECT_EQ(0, holder.loop->addHandler(5, &first));
    // Both calls return 0, yet the second leaves the first handler in place; delHandler then
    // removes it completely.
    EXPECT_EQ(0, holder.loop->addHandler(5, &second));
    EXPECT_EQ(&first, holder.loop->getHandler(5));
    holder.loop->delHandler(5);
    EXPECT_EQ(nullptr, holder.loop->getHandler(5));
}

TEST_P(EventLoop, DescriptorsTheBackEndCannotWatchAreRefused)
{
    LoopHolder holder(GetParam());
    ScriptedHandler handler;
    // -1 is refused by every back end; select also refuses FD_SETSIZE and above, which an fd_set
    // cannot hold.
    std::vector<int> refused = {-1};
    if (usesSelect())
        refused.insert(refused.end(), {FD_SETSIZE, FD_SETSIZE + 1, 100000});
    for (int fd : refused) {
        EXPECT_EQ(-1, holder.loop->addHandler(fd, &handler)) << fd;
        EXPECT_EQ(-1, holder.loop->addReader(fd)) << fd;
        EXPECT_EQ(-1, holder.loop->addWriter(fd)) << fd;
        EXPECT_EQ(-1, holder.loop->delReader(fd)) << fd;
        // A refused addHandler leaves no handler recorded.
        EXPECT_EQ(nullptr, holder.loop->getHandler(fd));
    }
    Pair pair;
    // Duplicates onto the lowest free descriptor not below FD_SETSIZE - 1, so the boundary checks
    // that follow refer to an open descriptor.
    int high = fcntl(pair.fds[0], F_DUPFD_CLOEXEC, FD_SETSIZE - 1);
    ASSERT_GE(high, 0);
    EXPECT_EQ(0, holder.loop->addHandler(FD_SETSIZE - 1, &handler));
    EXPECT_EQ(0, holder.loop->addReader(FD_SETSIZE - 1));
    EXPECT_EQ(0, holder.loop->delHandler(FD_SETSIZE - 1));
    close(high);
    // Epoll watches open descriptors only.
    if (!usesSelect()) {
        EXPECT_EQ(-1, holder.loop->addReader(FD_SETSIZE - 1));
    }
}

TEST_P(EventLoop, StopBeforeLoopReturnsAtOnceUntilAThreadRestartsIt)
{
    LoopHolder holder(GetParam());
    EXPECT_EQ(0, holder.loop->stopLoop());
    // Both calls return at once: the stop flag stays set across them and is cleared only when
    // startLoopThread starts a thread, after which the timer runs.
    holder.loop->loop(); // would block for ever without the stop flag
    holder.loop->loop();

    std::atomic<bool> ran{false};
    NowTimer timer([&] { ran = true; });
    timer.set(0, 0);
    ASSERT_EQ(0, holder.loop->startLoopThread());
    holder.loop->addHandler(&timer);
    EXPECT_TRUE(loopEventually([&] { return ran.load(); }));
    EXPECT_EQ(0, holder.loop->stopLoopThread());
}

TEST_P(EventLoop, DescriptorClosedWithoutRemovalEndsTheSelectLoop)
{
    if (!usesSelect())
        GTEST_SKIP() << "epoll drops a closed descriptor from its set by itself";
    LoopHolder holder(GetParam());
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    close(ends[1]);
    holder.loop->addReader(ends[0]);
    close(ends[0]); // select() now fails with EBADF
    // Returning at all is the check: with no handler, timer or stop request, only the failing
    // select can end this loop.
    holder.loop->loop();
}

TEST_P(EventLoop, LoopThreadStartsOnceStopsWithJoinAndRestarts)
{
    LoopHolder holder(GetParam());
    KRAEventLoop* loop = holder.loop;
    int before = countThreads();
    // Before any thread is started, the calling thread counts as the loop thread.
    EXPECT_TRUE(loop->isLoopThread());
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, loop->startLoopThread());
        // A second start while the thread runs returns 0 and creates no extra thread, as the count
        // of before + 1 confirms.
        EXPECT_EQ(0, loop->startLoopThread());
        EXPECT_EQ(before + 1, countThreads());
        EXPECT_FALSE(loop->isLoopThread());

        // A timer added from here wakes the loop blocked in select().
        std::atomic<bool> onLoopThread{false};
        // The value is read inside the callback, so true proves the timer ran on the loop thread
        // and not on this one.
        NowTimer timer([&] { onLoopThread = loop->isLoopThread(); });
        timer.set(0, 0);
        loop->addHandler(&timer);
        EXPECT_TRUE(loopEventually([&] { return onLoopThread.load(); })) << round;

        EXPECT_EQ(0, loop->stopLoopThread());
        EXPECT_EQ(before, countThreads()); // joined, not left behind
        // Stopping an already stopped loop thread also returns 0; the second round shows that a
        // joined thread can be started again.
        EXPECT_EQ(0, loop->stopLoopThread());
    }
}

TEST_P(EventLoop, StoppedLoopOfARunningThreadRefusesAStartUntilStopped)
{
    LoopHolder holder(GetParam());
    ASSERT_EQ(0, holder.loop->startLoopThread());
    holder.loop->stopLoop();
    // After stopLoop the thread still counts as started, so a start returns -1 until
    // stopLoopThread has been called.
    EXPECT_EQ(-1, holder.loop->startLoopThread());
    holder.loop->stopLoopThread();
    EXPECT_EQ(0, holder.loop->startLoopThread());
    holder.loop->stopLoopThread();
}

TEST_P(EventLoop, LoopThreadStoppingItselfEndsAndCanBeReplaced)
{
    LoopHolder holder(GetParam());
    KRAEventLoop* loop = holder.loop;
    int before = countThreads();
    std::atomic<int> fired{0};
    NowTimer selfStop([&] {
        // Called on the loop thread itself; the count falling back to before shows the thread ends
        // rather than waiting on itself or lingering.
        loop->stopLoopThread();
        ++fired;
    });
    selfStop.set(0, 0);
    ASSERT_EQ(0, loop->startLoopThread());
    loop->addHandler(&selfStop);
    EXPECT_TRUE(loopEventually([&] { return fired == 1 && countThreads() == before; }));

    std::atomic<bool> ran{false};
    NowTimer again([&] { ran = true; });
    again.set(0, 0);
    // A fresh thread can be started once the self-stopped one is gone.
    ASSERT_EQ(0, loop->startLoopThread());
    loop->addHandler(&again);
    EXPECT_TRUE(loopEventually([&] { return ran.load(); }));
    loop->stopLoopThread();
}

TEST_P(EventLoop, LastReferenceMayGoWhileTheThreadRuns)
{
    KRAEventLoop* loop = new KRAEventLoop(nullptr, GetParam());
    int before = countThreads();
    ASSERT_EQ(0, loop->startLoopThread());
    loop->stopLoop();
    loop->destroy(); // the thread's own reference ends the loop
    // The thread count returning to before shows the thread ended with no stopLoopThread call.
    EXPECT_TRUE(loopEventually([&] { return countThreads() == before; }));
}

namespace {

// process() runs on the loop thread while the test thread reads calls, which is why calls is
// atomic.
class CountingSignalHandler : public KRAEventHandler {
public:
    void process() override
    {
        ++calls;
        if (onProcess)
            onProcess();
    }
    std::atomic<int> calls{0};
    std::function<void()> onProcess;
};

} // namespace

TEST_P(EventLoopSignals, SignalCaughtWhileBusyIsDispatchedAtTheNextTurn)
{
    LoopHolder holder(GetParam());
    KRAEventLoop* loop = holder.loop;
    CountingSignalHandler handler;
    ASSERT_EQ(0, loop->addHandler(SIGUSR1, &handler));
    Pair pair;
    ScriptedHandler busy;
    busy.onRead = [&](int fd) {
        char byte;
        EXPECT_EQ(1, read(fd, &byte, 1)); // no change of the sets: no wake-up
        raise(SIGUSR1);                   // caught here, not in select()
    };
    ASSERT_EQ(0, loop->startLoopThread());
    loop->addHandler(pair.fds[0], &busy);
    loop->addReader(pair.fds[0]);
    ASSERT_EQ(1, write(pair.fds[1], "x", 1));
    // Nothing else happens after the read event: only the catcher's wake-up
    // can bring the loop out of select().
    EXPECT_TRUE(loopEventually([&] { return handler.calls == 1; }));
    loop->stopLoopThread();
}

TEST_P(EventLoopSignals, HandlerObjectInstallsTheCatcherForItsFirstSignalOnly)
{
    LoopHolder holder(GetParam());
    KRAEventLoop* loop = holder.loop;
    CountingSignalHandler twice, other;
    // Ignoring SIGUSR2 first keeps the raise below from ending the process, since the default
    // action of SIGUSR2 terminates it.
    signal(SIGUSR2, SIG_IGN);
    ASSERT_EQ(0, loop->addHandler(SIGUSR1, &twice));
    // The same object registered twice for SIGUSR1 runs twice per signal, which is why one raise
    // brings calls to 2.
    ASSERT_EQ(0, loop->addHandler(SIGUSR1, &twice));
    ASSERT_EQ(0, loop->addHandler(SIGUSR2, &twice));
    EXPECT_TRUE(sigismember(&KRAEventLoop::sigset, SIGUSR1));
    ASSERT_EQ(0, loop->startLoopThread());
    raise(SIGUSR2); // still ignored: no catcher for it
    raise(SIGUSR1);
    EXPECT_TRUE(loopEventually([&] { return twice.calls == 2; }));

    // A second object installs the catcher for SIGUSR2; both then see it.
    ASSERT_EQ(0, loop->addHandler(SIGUSR2, &other));
    raise(SIGUSR2);
    EXPECT_TRUE(loopEventually([&] { return other.calls == 1 && twice.calls == 3; }));
    // After removal, twice no longer runs for either signal, while other still runs for SIGUSR2.
    loop->delHandler(&twice);
    raise(SIGUSR1);
    raise(SIGUSR2);
    EXPECT_TRUE(loopEventually([&] { return other.calls == 2; }));
    loop->stopLoopThread();
    EXPECT_EQ(3, twice.calls);
    // Signal numbers must lie between 1 and _NSIG - 1.
    EXPECT_EQ(-1, loop->addHandler(0, &other));
    EXPECT_EQ(-1, loop->addHandler(_NSIG, &other));
}

TEST(EventLoopSignalRing, KeepsOrderAndCountsWhatDoesNotFit)
{
    KRASignalQueue queue;
    const unsigned extra = 40;
    for (unsigned i = 0; i < KRASignalQueue::kCapacity + extra; ++i)
        queue.push(i % 2 ? SIGUSR1 : SIGUSR2);
    // 0 and _NSIG are out of range: they are neither stored nor counted, which keeps the overflow
    // count at exactly 40.
    queue.push(0);
    queue.push(_NSIG);
    EXPECT_EQ(extra, queue.overflowCount());
    int signal = 0;
    // The first kCapacity signals come out in the order they were pushed.
    for (unsigned i = 0; i < KRASignalQueue::kCapacity; ++i) {
        ASSERT_TRUE(queue.pop(&signal));
        EXPECT_EQ(i % 2 ? SIGUSR1 : SIGUSR2, signal) << i;
    }
    // The counted ones are handed out once the ring is empty.
    int counted = 0;
    while (queue.pop(&signal))
        ++counted;
    EXPECT_EQ(int(extra), counted);
    EXPECT_TRUE(queue.empty());
    // Once drained, the ring accepts and returns signals again.
    queue.push(SIGHUP);
    ASSERT_TRUE(queue.pop(&signal));
    EXPECT_EQ(SIGHUP, signal);
}

TEST_P(EventLoopChildren, ReapedChildKeepsItsStatusForItsOwner)
{
    LoopHolder holder(GetParam());
    KRAEventLoop* loop = holder.loop;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(7);
    // Wait until it has exited, leaving it for the loop to reap.
    siginfo_t info;
    // WNOWAIT leaves the child a zombie, so its status is still there for the loop to collect.
    ASSERT_EQ(0, waitid(P_PID, child, &info, WEXITED | WNOWAIT));

    Pair pair;
    ScriptedHandler stopper;
    // One turn of the loop is enough: the readable byte triggers the stop, and that turn also
    // reaps the exited child.
    stopper.onRead = [&](int) { loop->stopLoop(); };
    loop->addHandler(pair.fds[0], &stopper);
    loop->addReader(pair.fds[0]);
    ASSERT_EQ(1, write(pair.fds[1], "x", 1));
    loop->loop();

    EXPECT_TRUE(KRAReapedChildren::contains(child));
    int status = 0;
    ASSERT_TRUE(KRAReapedChildren::claim(child, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
    // claim hands the status over only once and removes the entry.
    EXPECT_FALSE(KRAReapedChildren::contains(child));
}
