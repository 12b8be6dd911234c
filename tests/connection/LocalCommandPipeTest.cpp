// Local-command pipes against real child programs: message exchange, the
// child's exit status as the abort code, ending a child that ignores SIGINT,
// and children the event loop reaped first.
#include "CommandPipeTestSupport.h"

#include "common/internal/ReapedChildren.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRALocalCommandPipe.h"
#include "connection/KRANamedPipeAddress.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>

using cmdtest::ArgvAddress;
using cmdtest::Held;
using cmdtest::Recorder;

namespace {

KRALocalCommandPipe* connected(const std::vector<std::string>& argv)
{
    KRALocalCommandPipe* pipe = new KRALocalCommandPipe;
    ArgvAddress address(argv);
    EXPECT_EQ(0, pipe->connect(address));
    return pipe;
}

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

TEST(LocalCommandPipe, ExchangesMessagesAndEndsTheChildOnClose)
{
    Held<KRALocalCommandPipe> pipe(connected({cmdtest::peerPath(), "reply"}));
    Held<Recorder> recorder(new Recorder);
    pid_t child = pipe->getChild();
    ASSERT_GT(child, 0);
    int status = -5;
    EXPECT_EQ(-1, pipe->getExitCode(&status));
    EXPECT_EQ(-5, status);

    cmdtest::send(pipe.get(), recorder.get());
    ASSERT_EQ(0, cmdtest::readUntil(pipe.get(), [&] { return !recorder->replies.empty(); }));
    EXPECT_EQ("peer", recorder->replies[0].origin);
    EXPECT_EQ("text", recorder->replies[0].target);

    EXPECT_EQ(0, pipe->close(0));
    EXPECT_EQ(0, pipe->getExitCode(&status));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGINT, WTERMSIG(status));
    EXPECT_EQ(std::vector<int>{0}, recorder->aborts);
    EXPECT_EQ(0, pipe->getChild());
    EXPECT_FALSE(pipe->isConnected());
    EXPECT_EQ(0, pipe->close(0)); // a second close does nothing
}

// Text until the peer's first message shows a binary-speaking peer.
TEST(LocalCommandPipe, SwitchesToBinaryAfterThePeersFirstPacket)
{
    Held<KRALocalCommandPipe> pipe(connected({cmdtest::peerPath(), "reply", "binary"}));
    Held<Recorder> recorder(new Recorder);
    for (int i = 0; i < 2; ++i) {
        cmdtest::send(pipe.get(), recorder.get());
        ASSERT_EQ(0, cmdtest::readUntil(pipe.get(),
                                        [&] { return recorder->replies.size() > size_t(i); }));
    }
    EXPECT_EQ("text", recorder->replies[0].target);
    EXPECT_EQ("binary", recorder->replies[1].target);
}

TEST(LocalCommandPipe, ExitStatusBecomesTheAbortCodeWhenThePeerCloses)
{
    Held<KRALocalCommandPipe> pipe(connected({cmdtest::peerPath(), "exit3"}));
    Held<Recorder> recorder(new Recorder);
    cmdtest::send(pipe.get(), recorder.get());
    // The peer exits without answering: the read step sees the end of file.
    ASSERT_EQ(-1, cmdtest::readUntil(pipe.get(), [] { return false; }));
    EXPECT_EQ(0, pipe->close(-1));
    EXPECT_EQ(std::vector<int>{3}, recorder->aborts);
    int status = 0;
    ASSERT_EQ(0, pipe->getExitCode(&status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
}

TEST(LocalCommandPipe, ProgramThatCannotStartExitsWithStatusOne)
{
    Held<KRALocalCommandPipe> pipe(connected({"/nonexistent/program"}));
    Held<Recorder> recorder(new Recorder);
    KRATaskId id; // queued only: the child may be gone before anything is written
    ASSERT_EQ(0, pipe->post(cmdtest::newRequest(), recorder.get(), &id, false));
    ASSERT_EQ(-1, cmdtest::readUntil(pipe.get(), [] { return false; }));
    pipe->close(-1);
    EXPECT_EQ(std::vector<int>{1}, recorder->aborts);
}

TEST(LocalCommandPipe, CloseEscalatesWhenTheChildIgnoresSigint)
{
    Held<KRALocalCommandPipe> pipe(connected({cmdtest::peerPath(), "ignore-int"}));
    Held<Recorder> recorder(new Recorder);
    // One answer shows the peer runs with SIGINT ignored by now.
    cmdtest::send(pipe.get(), recorder.get());
    ASSERT_EQ(0, cmdtest::readUntil(pipe.get(), [&] { return !recorder->replies.empty(); }));
    pid_t child = pipe->getChild();

    double start = cmdtest::now();
    EXPECT_EQ(0, pipe->close(-1));
    double took = cmdtest::now() - start;
    EXPECT_GE(took, KRALocalCommandPipe::kEndGrace - 0.5);
    EXPECT_LT(took, 2 * KRALocalCommandPipe::kEndGrace);
    int status = 0;
    ASSERT_EQ(0, pipe->getExitCode(&status));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    EXPECT_FALSE(alive(child));
    // Killed by a signal: the code stays -1.
    EXPECT_EQ(std::vector<int>{-1}, recorder->aborts);
}

// The event loop reaps every child: close takes the status it recorded and
// never signals the number, which may belong to another process by now.
TEST(LocalCommandPipe, UsesTheStatusOfAChildTheEventLoopReaped)
{
    Held<KRAEventLoop> loop(new KRAEventLoop("reaper"));
    ASSERT_EQ(0, loop->startLoopThread());
    Held<KRALocalCommandPipe> pipe(connected({cmdtest::peerPath(), "exit3"}));
    Held<Recorder> recorder(new Recorder);
    pid_t child = pipe->getChild();
    cmdtest::send(pipe.get(), recorder.get());
    ASSERT_EQ(-1, cmdtest::readUntil(pipe.get(), [] { return false; }));

    double deadline = cmdtest::now() + 10;
    while (!KRAReapedChildren::contains(child) && cmdtest::now() < deadline) {
        loop->notify(); // the loop reaps after each select()
        usleep(10000);
    }
    ASSERT_TRUE(KRAReapedChildren::contains(child));
    EXPECT_EQ(0, pipe->close(-1));
    EXPECT_EQ(std::vector<int>{3}, recorder->aborts);
    EXPECT_FALSE(KRAReapedChildren::contains(child)); // claimed
    int status = 0;
    ASSERT_EQ(0, pipe->getExitCode(&status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
    loop->stopLoopThread();
}

// Called on the loop thread; the test thread only reads the code.
class AbortWatcher : public KRATaskHandler {
public:
    int handle(KRAMessage* message) override
    {
        message->destroy();
        return 0;
    }
    int abort(int code) override
    {
        aborted = code;
        return 0;
    }
    std::atomic<int> aborted{INT_MIN};
};

TEST(LocalCommandPipe, RunByTheEventLoopAbortsPendingHandlersWithTheExitStatus)
{
    Held<KRAEventLoop> loop(new KRAEventLoop("pipes"));
    ASSERT_EQ(0, loop->startLoopThread());
    Held<AbortWatcher> watcher(new AbortWatcher);
    Held<KRAEventLoopPipe<KRALocalCommandPipe>> pipe(new KRAEventLoopPipe<KRALocalCommandPipe>);
    ArgvAddress address({cmdtest::peerPath(), "exit3"});
    ASSERT_EQ(0, pipe->connect(address));
    ASSERT_EQ(0, pipe->initialize(loop.get()));
    KRATaskId id;
    ASSERT_EQ(0, pipe->post(cmdtest::newRequest(), watcher.get(), &id));
    double deadline = cmdtest::now() + 20;
    while (watcher->aborted == INT_MIN && cmdtest::now() < deadline)
        usleep(10000);
    EXPECT_EQ(3, watcher->aborted.load());
    int status = 0;
    EXPECT_EQ(0, pipe->getExitCode(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_EQ(nullptr, pipe->getLoop());
    loop->stopLoopThread();
}

TEST(LocalCommandPipe, ReleasingAPipeNeverClosedEndsItsChildProcess)
{
    // An event-loop pipe that was never registered skips the close of its
    // last reference; the child must not outlive it.
    KRAEventLoopPipe<KRALocalCommandPipe>* pipe = new KRAEventLoopPipe<KRALocalCommandPipe>;
    ArgvAddress address({cmdtest::peerPath(), "reply"});
    ASSERT_EQ(0, pipe->connect(address));
    pid_t child = pipe->getChild();
    ASSERT_TRUE(alive(child));
    pipe->destroy();
    EXPECT_FALSE(alive(child));
}

TEST(LocalCommandPipe, RefusesOtherAddressesAndASecondConnect)
{
    Held<KRALocalCommandPipe> pipe(new KRALocalCommandPipe);
    KRANamedPipeAddress socket("/tmp/none");
    EXPECT_EQ(-1, pipe->connect(socket));
    ArgvAddress address({cmdtest::peerPath(), "reply"});
    ASSERT_EQ(0, pipe->connect(address));
    EXPECT_EQ(-1, pipe->connect(address));
}

TEST(LocalCommandPipe, LeavesNoDescriptorOrChildBehind)
{
    int before = kratest::countOpenFds();
    pid_t child;
    {
        Held<KRALocalCommandPipe> pipe(connected({cmdtest::peerPath(), "reply"}));
        child = pipe->getChild();
        EXPECT_EQ(before + 1, kratest::countOpenFds());
    } // the last reference closes the pipe and ends the child
    EXPECT_EQ(before, kratest::countOpenFds());
    EXPECT_FALSE(alive(child));
}

// The child gets the pipe on its standard input and output, /dev/null as
// standard error, no other descriptor of this process (inheritable or not)
// and every signal at its default, none blocked.
TEST(LocalCommandPipe, ChildGetsNoDescriptorOfTheCallerAndDefaultSignals)
{
    EXPECT_EQ(
        0, kratest::runInChild([&] {
            int inheritable = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 100);
            ASSERT_GE(inheritable, 100);
            ASSERT_EQ(0, fcntl(inheritable, F_GETFD) & FD_CLOEXEC);
            signal(SIGHUP, SIG_IGN);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGTERM);
            sigprocmask(SIG_BLOCK, &blocked, nullptr);

            // The masks are read by the program that replaces the shell: a
            // shell blocks every signal while it waits for a child of its own.
            Held<KRALocalCommandPipe> pipe(
                connected({"/bin/sh", "-c",
                           "ls /proc/$$/fd; exec grep -E '^Sig(Ign|Blk)' /proc/self/status"}));
            std::string output;
            char buffer[4096];
            for (;;) {
                ASSERT_TRUE(kratest::pollReady(pipe->getReadHandle(), POLLIN, 20000));
                ssize_t count = read(pipe->getReadHandle(), buffer, sizeof buffer);
                if (count <= 0)
                    break;
                output.append(buffer, static_cast<size_t>(count));
            }
            EXPECT_EQ("0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n", output);
            EXPECT_EQ(0, pipe->close(0));
        }));
}

} // namespace
