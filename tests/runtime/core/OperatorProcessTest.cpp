/*
 * Checks the processes that operators run in. Each one ends by itself when the router's end of its
 * link closes or on SIGTERM, holds none of the router's descriptors and prints nothing twice;
 * startOperator refuses names it cannot run. The OperatorProcess fixture starts the router's loop
 * and adds rawop's accesser before each test, and anything that touches the loop or its transports
 * goes through runOnLoop. Children the tests launch themselves come from KRAChildLauncher::start
 * with an action that ends them by _exit, and endStatus reaps them through KRAChildLauncher::wait.
 */
#include "common/ProcessIdentity.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRAIOPipe.h"
#include "msg/KRAMessage.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/support/RawOperator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/ScriptedChildRunner.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

using kratest::rawFactory;
using kratest::RawOpFactory;
using kratest::TestClient;
using kratest::TestRouter;

namespace {

// A router with its loop running, rawop's single accesser and one client.
class OperatorProcess : public testing::Test {
protected:
    void SetUp() override
    {
        // The loop runs before addAccesser so that runOnLoop works in every test. A failed ASSERT
        // below ends SetUp, and gtest then skips the test body.
        router.start();
        rawop = static_cast<KRAAccesserSingle*>(router.addAccesser(&rawFactory()));
        ASSERT_NE(rawop, nullptr);
    }

    pid_t processOf(KRAAccesserSingle* accesser) { return router.processOf(accesser); }

    // The director's end of the link closes; the process is to end by itself.
    void closeLink(KRAAccesserSingle* accesser)
    {
        // shutdown acts on the socket itself rather than on this one descriptor, so the child's
        // reads see end of file even while another descriptor still names the same socket.
        router.runOnLoop([&] { ::shutdown(accesser->getTransport()->getFD(), SHUT_RDWR); });
    }

    TestRouter router;
    KRAAccesserSingle* rawop = nullptr;
};

// What each descriptor of pid leads to ("socket:[123]", "pipe:[45]", ...).
std::multiset<std::string> targetsOf(pid_t pid, const std::vector<int>& fds)
{
    std::multiset<std::string> targets;
    for (int fd : fds) {
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[256];
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0)
            targets.insert(std::string(target, static_cast<size_t>(length)));
    }
    return targets;
}

// Gives -1 when the child has not ended within the wait, which is 20000 ms by default, and the
// wait status otherwise.
int endStatus(pid_t pid, int milliseconds = 20000)
{
    int status = -1;
    if (KRAChildLauncher::wait(pid, milliseconds, &status) != KRAChildLauncher::kEnded)
        return -1;
    return status;
}

} // namespace

TEST_F(OperatorProcess, ClosingTheLinkEndsTheProcessWithStatusZero)
{
    RawOpFactory second("rawop2"), third("rawop3");
    auto* later = static_cast<KRAAccesserSingle*>(router.addAccesser(&second));
    auto* last = static_cast<KRAAccesserSingle*>(router.addAccesser(&third));
    ASSERT_TRUE(later && last);
    // The later processes must not keep the first one's link open.
    pid_t first = processOf(rawop);
    closeLink(rawop);
    int status = endStatus(first);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The last of the three is ended too, so ending does not depend on being the first or only
    // process.
    pid_t other = processOf(last);
    closeLink(last);
    EXPECT_EQ(endStatus(other), 0);
}

TEST_F(OperatorProcess, ChildKeepsNothingOfTheRouter)
{
    set_original_argv0(program_invocation_name);
    TestClient client(&router, "client");
    RawOpFactory titled("rawop-t");
    auto* accesser = static_cast<KRAAccesserSingle*>(router.addAccesser(&titled));
    ASSERT_NE(accesser, nullptr);
    pid_t pid = processOf(accesser);

    KRAMessage* answer = nullptr;
    // The answer's main value holds two numbers, the pid and then the process group; a group equal
    // to the pid shows the child leads a group of its own. "list" holds the child's descriptor
    // numbers.
    ASSERT_TRUE(client.send(kratest::newCommand("r", "report", "client", "rawop-t")));
    answer = client.receive();
    ASSERT_NE(answer, nullptr);
    std::istringstream ids(kratest::valueOf(answer));
    pid_t reported = 0, group = 0;
    ids >> reported >> group;
    EXPECT_EQ(reported, pid);
    EXPECT_EQ(group, pid);
    EXPECT_NE(kratest::valueOf(answer, "name").find("[rawop]"), std::string::npos);
    std::vector<int> childFds;
    std::istringstream listed(kratest::valueOf(answer, "list"));
    for (int fd; listed >> fd;)
        childFds.push_back(fd);
    answer->destroy();

    std::vector<int> routerFds;
    // Descriptors are compared by what they lead to, not by number, since the child may hold a
    // router socket or pipe under another number. The router's list is read on the loop thread.
    router.runOnLoop([&] { routerFds = router.getLoop()->descriptorsForChild(); });
    std::multiset<std::string> routerTargets = targetsOf(getpid(), routerFds);
    std::multiset<std::string> childTargets = targetsOf(pid, childFds);
    int epolls = 0;
    for (const std::string& target : childTargets) {
        // Every epoll instance reads back as this same text, so the child's own loop cannot be
        // told from the router's by target. It is therefore skipped and counted, and exactly one
        // is allowed.
        if (target == "anon_inode:[eventpoll]") {
            ++epolls; // the child's own loop
            continue;
        }
        EXPECT_EQ(routerTargets.count(target), 0u) << target;
    }
    EXPECT_EQ(epolls, 1);
}

TEST_F(OperatorProcess, ClientsStayServedAfterAHundredStarts)
{
    TestClient a(&router, "a"), b(&router, "b");
    for (int i = 0; i < 100; ++i) {
        // Each start forks a process whose link is dropped at once; after a hundred of these, both
        // clients must still get their answers. An ASSERT in this lambda returns only from the
        // lambda.
        router.runOnLoop([&] {
            KRATransport* started = rawop->opStart();
            ASSERT_NE(started, nullptr);
            started->disconnect(); // its end alone: the process sees end of file
            started->close(0);
        });
    }
    EXPECT_EQ(a.call("rawop", "1", "echo from-a"), "from-a");
    EXPECT_EQ(b.call("rawop", "2", "echo from-b"), "from-b");
}

TEST_F(OperatorProcess, TermEndsItThoughTheRouterCatchesTerm)
{
    // Even with SIGTERM caught in the router, the child must die of SIGTERM. The router's count of
    // caught SIGTERMs staying at zero shows the signal reached only the child.
    router.catchSignal(SIGTERM);
    RawOpFactory caught("rawop-c");
    auto* accesser = static_cast<KRAAccesserSingle*>(router.addAccesser(&caught));
    ASSERT_NE(accesser, nullptr);
    pid_t pid = processOf(accesser);
    router.runOnLoop([&] { accesser->getTransport()->terminate(); });
    int status = endStatus(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(router.caught(SIGTERM), 0);
}

namespace {

// In a child with its standard output on a pipe: a buffered line, then a
// router that forks rawop and ends it.
int printThenFork(void*)
{
    // Standard output is a pipe here, so this line stays in the stdio buffer while the router
    // below forks rawop. A forked copy that flushed the buffer would print the line a second time.
    printf("the line before the fork\n");
    {
        TestRouter router;
        router.start();
        router.addAccesser(&rawFactory());
    }
    // The router's scope has ended before this point. _exit flushes nothing, hence fflush on all
    // streams first.
    fflush(nullptr);
    _exit(0);
}

} // namespace

TEST(OperatorProcessOutput, ALineBufferedBeforeTheForkAppearsOnce)
{
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    KRAChildRequest request;
    request.action = &printThenFork;
    // The parent closes its copy of the write end right after the start, and closeInChild keeps
    // the read end out of the child, so the reading loop below meets end of file once the child's
    // side closes.
    request.stdio[1] = out[1];
    request.stdio[2] = KRAChildRequest::kInherit;
    request.closeInChild = {out[0]};
    request.awaitExec = false;
    int execError = 0;
    pid_t pid = KRAChildLauncher::start(request, &execError);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    std::string text;
    char buffer[512];
    // Each wait for data lasts up to 10000 ms. EINTR retries the read, while end of file or any
    // other error stops it.
    while (kratest::pollReady(out[0], POLLIN, 10000)) {
        ssize_t count = read(out[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(out[0]);
    EXPECT_EQ(endStatus(pid), 0);
    size_t first = text.find("the line before the fork");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("the line before the fork", first + 1), std::string::npos) << text;
}

TEST_F(OperatorProcess, WithoutDescriptorsNothingStartsOrRegisters)
{
    router.runOnLoop([&] {
        std::vector<int> before = router.getLoop()->descriptorsForChild();
        rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        // dup gives the lowest free number, and every lower number is open, so a soft limit equal
        // to it leaves no room for a new descriptor. Example: with 0 to 9 open, dup gives 10, the
        // limit becomes 10, and only the open 0 to 9 are allowed. The limit is restored before the
        // checks, and the failed start must leave the child list unchanged.
        int lowestFree = dup(0);
        ::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
        KRATransport* started = rawop->opStart();
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(started, nullptr);
        EXPECT_EQ(router.getLoop()->descriptorsForChild(), before);
    });
}

TEST(OperatorProcessScripted, AScriptedRunnerForksNoOperator)
{
    // With the runner in scope, adding the accesser records exactly one start, and that start
    // carries an action; any pid the transport reports names no live process.
    kratest::ScriptedChildRunner runner;
    TestRouter router;
    router.start();
    auto* accesser = static_cast<KRAAccesserSingle*>(router.addAccesser(&rawFactory()));
    ASSERT_NE(accesser, nullptr);
    ASSERT_EQ(runner.starts.size(), 1u);
    EXPECT_TRUE(runner.starts[0].action);
    pid_t pid = 0;
    router.runOnLoop([&] {
        if (accesser->getTransport())
            pid = accesser->getTransport()->getPid();
    });
    EXPECT_FALSE(kratest::processAlive(pid));
}

// startOperator, each case in a child of its own on one end of a pair.
namespace {

// A factory whose operator is null, which is the case startOperator must refuse.
class NullOpFactory : public KRAOpFactory {
public:
    explicit NullOpFactory(const std::string& name) : KRAOpFactory(name, 32) {}
    KRAOperator* newOperator() override { return nullptr; }
    KRAAccesser* newAccesser(KRAOperator*) override { return nullptr; }
};

struct StartCase {
    const char* name;
    bool emptyVocabulary;
};

// In the child: a vocabulary of this case's own (other cases of the run may
// have left factories of theirs behind), registered in this order.
int runStart(void* context)
{
    auto* start = static_cast<std::pair<const StartCase*, int>*>(context);
    delete OpVocabulary;
    OpVocabulary = nullptr;
    // Each case runs in a fresh child, so these statics are built anew there, after the old
    // vocabulary has been deleted.
    if (!start->first->emptyVocabulary) {
        // "twin": the first runs rawop, the second would give -1.
        static RawOpFactory firstTwin("twin", 32);
        static NullOpFactory secondTwin("twin");
        static NullOpFactory nullop("nullop");
    }
    int result = startOperator(start->first->name, start->second);
    // Exit 3 marks a refusal (-1) and 4 any other return. The 0 the twin test expects can
    // therefore only come from inside startOperator.
    _exit(result == -1 ? 3 : 4);
}

pid_t startInChild(const StartCase& which, int fd, int other)
{
    std::pair<const StartCase*, int> start(&which, fd);
    KRAChildRequest request;
    request.action = &runStart;
    request.context = &start;
    request.stdio[2] = KRAChildRequest::kInherit;
    request.closeInChild = {other};
    request.awaitExec = false;
    int execError = 0;
    return KRAChildLauncher::start(request, &execError);
}

} // namespace

TEST(StartOperator, RefusesWhatItCannotRun)
{
    const StartCase cases[] = {
        {"rawop", true},    // no factory at all
        {"unknown", false}, // no factory of that name
        {"nullop", false},  // a factory that makes no operator
    };
    for (const StartCase& which : cases) {
        int ends[2];
        // Each case gets a fresh pair; the parent closes its copy of the child's end, so the child
        // alone holds it.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        pid_t pid = startInChild(which, ends[1], ends[0]);
        ::close(ends[1]);
        int status = endStatus(pid);
        ::close(ends[0]);
        ASSERT_TRUE(WIFEXITED(status)) << which.name;
        EXPECT_EQ(WEXITSTATUS(status), 3) << which.name;
    }
}

TEST(StartOperator, TheFirstOfTwinsServesUntilThePeerCloses)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    StartCase twin{"twin", false};
    pid_t pid = startInChild(twin, ends[1], ends[0]);
    ::close(ends[1]);
    {
        // The peer's wait goes on past a signal: another child of the
        // whole-program run that ends must not cut it short.
        kratest::Peer peer(ends[0]);
        ASSERT_TRUE(peer.write(kratest::newCommand("t", "echo twin", "me", "twin")));
        KRAMessage* answer = peer.message();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(kratest::valueOf(answer), "twin");
        answer->destroy();
    }
    // Leaving the peer's scope closes the parent's end, so the child sees end of file and must
    // exit with 0.
    int status = endStatus(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
