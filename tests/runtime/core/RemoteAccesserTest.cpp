// The accesser of another node's director: the routing rewrites both ways,
// a send that never blocks, the silence time-outs, the end of the link and
// of its ssh stand-in, and the link's process as a real child.
#include "common/FdLeakCheck.h"
#include "common/internal/ChildLauncher.h"
#include "connection/CommandPipeTestSupport.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRALocalCommandPipe.h"
#include "connection/KRAPipe.h"
#include "lib/TreeBuilder.h"
#include "msg/AutoDestroy.h"
#include "runtime/core/KRAAccesserRemote.h"
#include "runtime/internal/RemoteRewrite.h"
#include "runtime/support/RawOperator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using kralibtest::TreeBuilder;
using kratest::FakeClock;
using kratest::newCommand;
using kratest::notified;
using kratest::Peer;
using kratest::TestFactory;
using kratest::TestRouter;
using kratest::within;

namespace {

// The tree of message without the unnamed version node a write adds.
std::string rendered(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    std::string tree = TreeBuilder::render(cursor.get());
    // Drops each ",=<value>" (a value ends at ',' or '}'); <regex> would
    // cost this file half of its compile time.
    std::string out;
    for (size_t i = 0; i < tree.size();) {
        if (tree.compare(i, 2, ",=") == 0)
            i = std::min(tree.find_first_of(",}", i + 2), tree.size());
        else
            out += tree[i++];
    }
    return out;
}

// A packet holding the comma-separated nodes of notation below its root.
KRAMessage* packet(const std::string& notation)
{
    KRAMessage* message = TreeBuilder::packet("");
    KRAMessageIteratorPtr cursor(message ? message->newIterator() : nullptr);
    if (!cursor)
        return message;
    int depth = 0;
    size_t from = 0;
    for (size_t at = 0; at <= notation.size(); ++at) {
        char c = at < notation.size() ? notation[at] : ',';
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (c != ',' || depth != 0)
            continue;
        if (!TreeBuilder::add(cursor.get(), notation.substr(from, at - from))) {
            message->destroy();
            return nullptr;
        }
        from = at + 1;
    }
    return message;
}

// A remote accesser whose process is a socket end the test holds.
class SocketRemote : public KRAAccesserRemote {
public:
    SocketRemote(KRAOperator* owner, KRAOpFactory* factory, KRAPipe* pipe, KRAMessage* request,
                 int* peerFd)
        : KRAAccesserRemote(owner, factory, pipe, "server", request), m_peerFd(peerFd)
    {}
    KRATransport* opStart() override
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return nullptr;
        *m_peerFd = ends[1];
        return new KRATransport(ends[0], this);
    }

private:
    int* m_peerFd;
};

// The ssh pipe's stand-in: counts its releases.
class CountedPipe : public KRAPipe {
public:
    ~CountedPipe() override { ++released; }
    static std::atomic<int> released;
};
std::atomic<int> CountedPipe::released{0};

// A router (clock first: the loop reads it) holding one socket remote under
// "server", and the test's end of its link.
struct RemoteLink {
    explicit RemoteLink(KRAMessage* request = nullptr, KRAPipe* pipe = nullptr,
                        const std::string& configuration = "")
    {
        router.setID("director");
        if (!configuration.empty()) {
            KRAMessage* conf = packet(configuration);
            router.setConfiguration(conf);
            conf->destroy();
        }
        router.keepReceived();
        router.start();
        remote = new SocketRemote(&router, &factory, pipe, request, &peerFd);
        router.addAccesser("server", remote);
        router.runOnLoop([&] { started = remote->init(); });
        if (peerFd >= 0)
            peer.reset(new Peer(peerFd));
    }
    // The messages the router got, rendered; waits for count of them.
    std::vector<std::string> received(size_t count)
    {
        std::vector<std::string> all;
        within(5000, [&] {
            for (KRAMessage* message : router.takeReceived()) {
                all.push_back(rendered(message));
                message->destroy();
            }
            return all.size() >= count;
        });
        return all;
    }
    bool lost() { return within(5000, [&] { return !router.lost().empty(); }); }

    FakeClock clock;
    TestRouter router;
    TestFactory factory{"server"};
    SocketRemote* remote = nullptr;
    int started = 0;
    int peerFd = -1;
    std::unique_ptr<Peer> peer;
};


} // namespace

// One table of message in, message out, for both directions with and
// without a requester (origin "op7", index 3 or none).
TEST(RemoteRewrite, RoutingElementsBothWays)
{
    struct Row {
        bool outbound;
        const char* requester;
        const char* index;
        const char* in;
        const char* out; // "" when the message is dropped
    };
    const Row rows[] = {
        // Without dst no root target leaves.
        {true, "", "", "origin=op,target=vzlop", "packet{origin=op}"},
        // dst/host goes, the targets stay.
        {true, "", "", "origin=op,target=vzlop,dst{host=n2,target=x}",
         "packet{origin=op,target=vzlop,dst{target=x}}"},
        // dst without host: its targets become the root targets, in order.
        {true, "", "", "origin=op,target=server,dst{target=a,target=b}",
         "packet{origin=op,dst{target=a,target=b},target=a,target=b}"},
        // src names this side on the way out.
        {true, "", "", "origin=op,target=vzlop,src{index=2}",
         "packet{origin=op,src{index=2,target=op,host=node1}}"},
        // Without requester and dst/target the root target stays.
        {false, "", "", "origin=vzlop,target=op", "packet{origin=server,target=op}"},
        {false, "", "", "origin=vzlop,target=server,dst{target=op}",
         "packet{origin=server,target=op,dst{target=op}}"},
        // src names the other side on the way in.
        {false, "", "", "origin=vzlop,target=op,src{host=n2}",
         "packet{origin=server,target=op,src{host=n2,target=vzlop}}"},
        // With a requester: answers go to it, the old target kept.
        {false, "op7", "3", "origin=vzlop,target=vzlp",
         "packet{origin=server,target=op7,dst{target=vzlp,index=3}}"},
        {false, "op7", "", "origin=vzlop,target=vzlp",
         "packet{origin=server,target=op7,dst{target=vzlp}}"},
        // "agent" only keeps the link alive, and only with a requester.
        {false, "op7", "3", "origin=vzlop,target=agent", ""},
        {false, "", "", "origin=vzlop,target=agent", "packet{origin=server,target=agent}"},
    };
    for (const Row& row : rows) {
        KRAMessage* message = packet(row.in);
        ASSERT_NE(message, nullptr) << row.in;
        bool kept = true;
        if (row.outbound)
            kra_remote::rewriteOutbound(message, "node1");
        else
            kept = kra_remote::rewriteInbound(message, "server", {row.requester, row.index});
        EXPECT_EQ(kept ? rendered(message) : std::string(), row.out) << row.in;
        message->destroy();
    }
}

TEST(RemoteAccesser, RequesterAndNodeComeFromRequestAndConfiguration)
{
    KRAMessage* request = packet("origin=op7,src{index=3}");
    RemoteLink link(request, nullptr, "data{global/configuration/id=node1}");
    request->destroy();
    // The accesser is the loop's: read on its thread.
    std::string requester, index, node;
    link.router.runOnLoop([&] {
        requester = link.remote->getRequester();
        index = link.remote->getRequesterIndex();
        node = link.remote->getNodeID();
    });
    EXPECT_EQ(requester, "op7");
    EXPECT_EQ(index, "3");
    EXPECT_EQ(node, "node1");
}

TEST(RemoteAccesser, RewritesOnTheWayThroughTheLink)
{
    RemoteLink link(nullptr, nullptr, "data{global/configuration/id=node1}");
    ASSERT_TRUE(link.peer);
    link.router.send("server", packet("id=1,type=2,origin=op,target=server,dst/target=vzlop,"
                                      "src/index=1"));
    auto_destroy<KRAMessage> out(link.peer->message());
    ASSERT_NE(out.get(), nullptr);
    EXPECT_EQ(rendered(out.get()),
              "packet{id=1,type=2,origin=op,dst{target=vzlop},src{index=1,target=op,host=node1},"
              "target=vzlop}");
    link.peer->write(packet("id=1,origin=vzlop,target=op"));
    EXPECT_EQ(link.received(1), std::vector<std::string>{"packet{id=1,origin=server,target=op}"});
}

TEST(RemoteAccesser, SendNeverBlocksAndKeepsOrderUpToTheQueueLimit)
{
    RemoteLink link(nullptr, nullptr, "data/director/configuration/default_remote/queue=2");
    ASSERT_TRUE(link.peer);
    // More than the socket takes while the test does not read.
    EXPECT_TRUE(link.router.send(
        "server", newCommand("1", "echo " + std::string(1 << 20, 'x'), "op", "server")));
    EXPECT_TRUE(link.router.send("server", newCommand("2", "echo", "op", "server")));
    EXPECT_TRUE(link.router.send("server", newCommand("3", "echo", "op", "server")));
    EXPECT_FALSE(link.router.send("server", newCommand("4", "echo", "op", "server")));
    for (const char* id : {"1", "2", "3"})
        EXPECT_EQ(link.peer->next(), id);
}

namespace {

// A request of the router's that stays outstanding on the link.
void outstanding(RemoteLink& link, const std::string& id)
{
    link.router.send("server", newCommand(id, "echo", "op", "server"));
    ASSERT_EQ(link.peer->next(), id);
}

void answer(RemoteLink& link, const std::string& id)
{
    KRAMessage* reply = packet("origin=vzlop,target=op");
    reply->setID(id);
    link.peer->write(reply); // taken
    link.received(1);
}

} // namespace

TEST(RemoteAccesser, SilenceAfterTheStartClosesTheLink)
{
    RemoteLink link;
    outstanding(link, "r1");
    link.clock.advance(KRAAccesserRemote::kConnectTimeout - 1, &link.router);
    EXPECT_TRUE(link.router.lost().empty());
    link.clock.advance(2, &link.router);
    EXPECT_TRUE(notified(link.router, "r1", KRAAccesser::kLinkLost));
    ASSERT_TRUE(link.lost());
    EXPECT_EQ(link.router.lost(), std::vector<std::string>{"server"});
    EXPECT_EQ(kratest::answerCodeFor(KRAAccesser::kLinkLost), 312);
}

TEST(RemoteAccesser, EveryMessageKeepsTheLinkForTheDefaultTimeout)
{
    RemoteLink link;
    answer(link, "0");
    for (int i = 1; i <= 4; ++i) {
        link.clock.advance(500, &link.router);
        answer(link, std::to_string(i));
    }
    EXPECT_TRUE(link.router.lost().empty());
    link.clock.advance(KRAAccesserRemote::kDefaultTimeout + 1, &link.router);
    EXPECT_TRUE(link.lost());
}

TEST(RemoteAccesser, TimeoutsComeFromTheDirectorsConfiguration)
{
    struct Case {
        const char* sections;
        int connect;
        int idle;
    };
    const Case cases[] = {
        {"", 10, 600},
        {"default_remote{connect_timeout=2,default_timeout=5}", 2, 5},
        {"default_remote{connect_timeout=2},server{connect_timeout=3}", 3, 600},
        {"default_remote{connect_timeout=0,default_timeout=-1}", 10, 600},
    };
    for (const Case& which : cases) {
        std::string conf = "data/director/configuration";
        if (*which.sections)
            conf += std::string("{") + which.sections + "}";
        RemoteLink link(nullptr, nullptr, conf);
        int connect = 0, idle = 0;
        link.router.runOnLoop([&] {
            connect = link.remote->getConnectTimeout();
            idle = link.remote->getDefaultTimeout();
        });
        EXPECT_EQ(connect, which.connect) << which.sections;
        EXPECT_EQ(idle, which.idle) << which.sections;
    }
    // The configured connect time-out is the one that runs.
    RemoteLink link(nullptr, nullptr,
                    "data/director/configuration/default_remote/connect_timeout=2");
    link.clock.advance(3, &link.router);
    EXPECT_TRUE(link.lost());
}

TEST(RemoteAccesser, TerminatingAnyMessageEndsTheWholeLink)
{
    RemoteLink link;
    outstanding(link, "r1");
    int result = -1;
    link.router.runOnLoop([&] { result = link.remote->terminate(nullptr, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(notified(link.router, "r1", KRAAccesser::kLinkLost));
    EXPECT_TRUE(link.lost());
}

class RemoteAccesserEnd : public kratest::NoFdLeak {};

TEST_F(RemoteAccesserEnd, DestructionLeavesNothingInTheLoop)
{
    CountedPipe::released = 0;
    {
        CountedPipe* pipe = new CountedPipe;
        RemoteLink link(nullptr, pipe);
        pipe->destroy(); // the accesser's reference is the last
        EXPECT_EQ(CountedPipe::released, 0);
        int fd = -1;
        link.router.runOnLoop([&] {
            fd = link.remote->getTransport()->getFD();
            link.remote->terminate(nullptr, nullptr);
        });
        ASSERT_TRUE(link.lost());
        std::vector<int> watched = link.router.getLoop()->descriptorsForChild();
        EXPECT_EQ(std::count(watched.begin(), watched.end(), fd), 0);
        // A timer left behind would run on a deleted transport.
        link.clock.advance(KRAAccesserRemote::kDefaultTimeout * 2, &link.router);
        link.router.runOnLoop([] {});
    }
    EXPECT_EQ(CountedPipe::released, 1);
}

TEST(RemoteAccesser, ReleasingTheLinkDoesNotWaitForAStubbornSsh)
{
    KRALocalCommandPipe* ssh = new KRALocalCommandPipe;
    cmdtest::ArgvAddress address({cmdtest::peerPath(), "ignore-int"});
    ASSERT_EQ(ssh->connect(address), 0);
    pid_t child = ssh->getChild();
    ASSERT_GT(child, 0);
    RemoteLink link(nullptr, ssh);
    ssh->destroy();
    auto start = std::chrono::steady_clock::now();
    link.router.runOnLoop([&] { link.remote->terminate(nullptr, nullptr); });
    ASSERT_TRUE(link.lost());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(within(5000, [&] { return kill(child, 0) != 0; })); // gone and reaped
    // The director serves its other accessers meanwhile.
    ASSERT_NE(link.router.addAccesser(&kratest::rawFactory()), nullptr);
    kratest::TestClient client(&link.router, "client");
    EXPECT_EQ(client.call("rawop", "1", "echo on"), "on");
}

namespace {

// A socket listening at path; -1 when it failed.
int listenAt(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                    listen(fd, 1) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes to fd until it takes nothing more for a fifth of a second (what
// lies behind it is full); the count written.
size_t writeUntilFull(int fd)
{
    std::vector<char> block(65536, 'x');
    size_t written = 0;
    for (;;) {
        if (!kratest::pollReady(fd, POLLOUT, 200))
            return written;
        ssize_t n = send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return written;
        written += n > 0 ? size_t(n) : 0;
    }
}

// Reads fd to its end within ten seconds; the count read.
size_t readToEnd(int fd)
{
    std::vector<char> block(65536);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t got = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1)
            continue;
        ssize_t n = read(fd, block.data(), block.size());
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
        got += n > 0 ? size_t(n) : 0;
    }
    return got;
}

} // namespace

// An operator that wrote a raw stream into the link and closed it may be
// done (and the link given up) before the bytes reach the other node: the
// link's program still delivers them, then leaves by itself.
TEST(RemoteAccesser, ReleasingTheLinkLetsItsProgramDeliverWhatItHolds)
{
    kratest::TempDir dir(kratest::TempDir::kPlainPath); // its socket lies below it
    const std::string path = dir.path() + "/far.sock";
    int listener = listenAt(path);
    ASSERT_GE(listener, 0);
    KRALocalCommandPipe* ssh = new KRALocalCommandPipe;
    cmdtest::ArgvAddress address({KRA_TEST_RELAY, path});
    ASSERT_EQ(ssh->connect(address), 0);
    pid_t child = ssh->getChild();
    int far = kratest::pollReady(listener, POLLIN, 5000)
                  ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
                  : -1;
    close(listener);
    ASSERT_GE(far, 0);
    RemoteLink link(nullptr, ssh);
    // The operator's copy of the link, as a stream hand-over gives it. The
    // far end reads nothing yet: the link fills up to the program, which
    // holds bytes it cannot pass on.
    int stream = fcntl(ssh->getWriteHandle(), F_DUPFD_CLOEXEC, 0);
    ssh->destroy();
    ASSERT_GE(stream, 0);
    size_t written = writeUntilFull(stream);
    close(stream);
    EXPECT_GE(written, size_t(65536));
    link.router.runOnLoop([&] { link.remote->terminate(nullptr, nullptr); });
    EXPECT_TRUE(link.lost());
    EXPECT_EQ(readToEnd(far), written);
    close(far);
    EXPECT_TRUE(within(5000, [&] { return kill(child, 0) != 0; })); // left, and reaped
    link.clock.advance(1, &link.router); // its watch ends
}

// A program that stays after its input ended is killed once it outstays
// the link's default time-out.
TEST(RemoteAccesser, ALinkProgramThatStaysIsKilledAfterTheDefaultTimeout)
{
    KRALocalCommandPipe* ssh = new KRALocalCommandPipe;
    cmdtest::ArgvAddress address({"/bin/sleep", "60"}); // reads no input
    ASSERT_EQ(ssh->connect(address), 0);
    pid_t child = ssh->getChild();
    RemoteLink link(nullptr, ssh);
    ssh->destroy();
    link.router.runOnLoop([&] { link.remote->terminate(nullptr, nullptr); });
    ASSERT_TRUE(link.lost());
    link.clock.advance(KRAAccesserRemote::kDefaultTimeout - 2, &link.router);
    link.router.runOnLoop([] {});
    EXPECT_TRUE(kratest::processAlive(child));
    link.clock.advance(3, &link.router);
    EXPECT_TRUE(within(5000, [&] { return kill(child, 0) != 0; })); // killed, and reaped
    link.clock.advance(1, &link.router); // its watch ends
    link.router.runOnLoop([] {});
}

namespace {

// Remote accessers whose process is a real rawop, "server" on the link
// when one is given, "other" beside it.
struct RawRemotes {
    explicit RawRemotes(KRAPipe* link = nullptr)
    {
        router.start();
        for (const char* name : {"server", "other"}) {
            factories.emplace_back(new kratest::RawOpFactory(name));
            KRAPipe* pipe = factories.size() == 1 ? link : nullptr;
            auto* remote =
                new KRAAccesserRemote(&router, factories.back().get(), pipe, name, nullptr);
            router.addAccesser(name, remote);
            router.runOnLoop([&] { started += remote->init(); });
        }
    }
    // Whether the process behind name holds the open file that link names
    // ("socket:[inode]"); asked once its operator answers, so that it runs.
    bool holds(kratest::TestClient& client, const std::string& name, const std::string& link)
    {
        EXPECT_EQ(client.call(name, "e", "echo up"), "up");
        auto* remote = static_cast<KRAAccesserRemote*>(router.accesser(name));
        pid_t pid = -1;
        router.runOnLoop([&] {
            pid = remote && remote->getTransport() ? remote->getTransport()->getPid() : -1;
        });
        for (int fd : kratest::openDescriptors(pid))
            if (linkOf("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)) == link)
                return true;
        return false;
    }
    static std::string linkOf(const std::string& path)
    {
        char target[256];
        ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
        return length > 0 ? std::string(target, size_t(length)) : std::string();
    }
    FakeClock clock; // no link closes for silence while a test runs
    TestRouter router;
    std::vector<std::unique_ptr<kratest::RawOpFactory>> factories;
    int started = 0;
};

} // namespace

TEST(RemoteAccesser, RealProcessAnswersComeFromTheLink)
{
    RawRemotes remotes;
    ASSERT_EQ(remotes.started, 2);
    kratest::TestClient client(&remotes.router, "client");
    KRAMessage* request = newCommand("1", "echo hi", "client", "server");
    KRAMessageIteratorPtr cursor(request->newIterator());
    cursor->putValue("rawop", "dst/target");
    cursor.reset();
    ASSERT_TRUE(client.send(request));
    auto_destroy<KRAMessage> reply(client.receive());
    ASSERT_NE(reply.get(), nullptr);
    EXPECT_EQ(kratest::valueOf(reply.get()), "hi");
    EXPECT_EQ(reply->getOrigin(), "server");
    EXPECT_EQ(reply->getTarget(), "client");
}

TEST(RemoteAccesser, OnlyTheServingProcessKeepsTheLink)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    KRAIOPipe* link = new KRAIOPipe();
    link->attach(ends[0], ends[0]);
    std::string file = RawRemotes::linkOf("/proc/self/fd/" + std::to_string(ends[0]));
    {
        RawRemotes remotes(link);
        link->destroy();
        ASSERT_EQ(remotes.started, 2);
        kratest::TestClient client(&remotes.router, "client");
        EXPECT_TRUE(remotes.holds(client, "server", file));
        EXPECT_FALSE(remotes.holds(client, "other", file));
        std::vector<int> watched = remotes.router.getLoop()->descriptorsForChild();
        EXPECT_EQ(std::count(watched.begin(), watched.end(), ends[0]), 1); // marked, not watched
    }
    close(ends[1]);
}

TEST(RemoteAccesser, ALostProcessEndsOnlyItsLink)
{
    RawRemotes remotes;
    ASSERT_EQ(remotes.started, 2);
    kratest::TestClient client(&remotes.router, "client");
    ASSERT_TRUE(client.send(newCommand("k", "kill", "client", "server")));
    EXPECT_TRUE(notified(remotes.router, "k", KRAAccesser::kLinkLost));
    EXPECT_TRUE(within(5000, [&] { return remotes.router.accesser("server") == nullptr; }));
    EXPECT_EQ(client.call("other", "2", "echo on"), "on");
}
