// The director's clients over its real sockets (names, greeting, who may
// connect, the connection process of a named-pipe client) and its links to
// other nodes with a stand-in ssh (connect, close, routing to a mapped node).
#include "connection/SshTestSupport.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserRemote.h"
#include "runtime/director/KRADirector.h"
#include "runtime/director/KRADirectorListeners.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/support/DirectorTestSupport.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "runtime/support/TwoNodes.h"
#include "runtime/support/TwoNodesSshd.h"
#include "sys/support/SysRoot.h"

#include "common/AgentPaths.h"

#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kratest::connectTo;
using kratest::directorRequest;
using kratest::outcome;
using kratest::Peer;
using kratest::TestDirector;
using kratest::within;

namespace {

// A client of kranpipe.sock, accepted at once on the loop thread: the
// connection process forks while this thread waits, never while it
// allocates (which can hang the child under the address sanitizer).
int acceptedPipeClient(TestDirector& director)
{
    int fd = -1;
    director.runOnLoop([&] {
        fd = connectTo("kranpipe.sock");
        KRANamedConListener* listener = director.director().getNamedListener();
        listener->readEvent(listener->getHandle());
    });
    return fd;
}

// A director listening on both sockets; the client directories exist.
struct Listening {
    Listening()
    {
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        int ssh = -1, named = -1;
        director.runOnLoop([&] {
            ssh = director.director().initSsh();
            named = director.director().initNamedPipe();
        });
        EXPECT_EQ(ssh, 0);
        EXPECT_EQ(named, 0);
    }
    int pipeClient() { return acceptedPipeClient(director); }
    bool has(const std::string& name)
    {
        bool found = false;
        director.runOnLoop([&] { found = director.director().findAccesser(name) != nullptr; });
        return found;
    }
    TestDirector director{""};
};

// "target id version origin" of the greeting; "none" when nothing came.
std::string greeting(Peer& peer)
{
    KRAMessage* got = peer.message();
    if (!got)
        return "none";
    std::string id;
    int version = 0;
    got->getID(&id);
    got->getVersion(&version);
    std::string text =
        got->getTarget() + " " + id + " " + std::to_string(version) + " " + got->getOrigin();
    got->destroy();
    return text;
}

std::string nextReplyData(Peer& peer)
{
    KRAMessage* got = peer.message();
    return got ? kratest::dataOf(got) : "none";
}

} // namespace

// ---- listeners over the real sockets

TEST(DirectorClients, GreetingNamesAndOneCounterForBothSockets)
{
    IN_TMP_ROOT({
        Listening node;
        Peer first(connectTo("kracon.sock"));
        EXPECT_EQ(greeting(first), "krclient1 0 30003 director");
        // Type 0: the connection process makes a named-pipe client's packets
        // requests itself.
        Peer second(node.pipeClient());
        second.write(directorRequest("p2", "director", "system/ping", -1, 0));
        EXPECT_EQ(nextReplyData(second), "data{system{ok}}");
        Peer third(connectTo("kracon.sock"));
        EXPECT_EQ(greeting(third), "krclient3 0 30003 director");
        EXPECT_TRUE(node.has("krclient2"));
        third.write(directorRequest("p3", "director", "system/ping"));
        EXPECT_EQ(nextReplyData(third), "data{system{ok}}");
    });
}

TEST(DirectorClients, APipeClientsCloseReachesItsConnectionProcess)
{
    IN_TMP_ROOT({
        Listening node;
        int fd = node.pipeClient();
        {
            Peer client(fd);
            client.write(directorRequest("p1", "director", "system/ping", -1, 0));
            EXPECT_EQ(nextReplyData(client), "data{system{ok}}");
            ASSERT_TRUE(node.has("krclient1"));
        }
        // Were the director's copy of the socket still open, the process
        // would not see its client go.
        EXPECT_TRUE(within(5000, [&] { return !node.has("krclient1"); }));
    });
}

TEST(DirectorClients, NobodyIsRefusedOnTheConsoleAndServedOnThePipe)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a socket as another user";
    IN_TMP_ROOT({
        Listening node;
        // A socket pair carries its maker's credentials; seteuid acts on
        // every thread, so the pair is made before anything else runs.
        auto pairOfNobody = [](int ends[2]) {
            ASSERT_EQ(0, seteuid(65534));
            int made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
            if (seteuid(0) != 0)
                abort(); // the test must not go on as another user
            ASSERT_EQ(0, made);
        };
        int console[2], pipe[2];
        pairOfNobody(console);
        pairOfNobody(pipe);
        Peer refused(console[1]), served(pipe[1]);
        node.director.runOnLoop([&] {
            node.director.director().newSshClient(console[0]);
            node.director.director().newPipeClient(pipe[0]);
        });
        EXPECT_EQ(greeting(refused), "none"); // closed: the read ends at once
        // The refused one took no name; the served one holds no root rights.
        EXPECT_TRUE(node.has("krclient1"));
        served.write(directorRequest("c1", "director", "system/connect/host=h", -1, 0));
        EXPECT_EQ(nextReplyData(served), "data{error{code=414,message=Unauthorized request.}}");
    });
}

TEST(DirectorClients, ClientsPastTheSelectCeilingAllAnswer)
{
    IN_TMP_ROOT({
        // Both ends live in this process: two descriptors a client.
        struct rlimit limit;
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2400)
            GTEST_SKIP() << "the descriptor limit cannot be raised to 2400";
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
        Listening node;
        std::vector<std::unique_ptr<Peer>> clients;
        for (int n = 1; n <= 1100; ++n) {
            int fd = connectTo("kracon.sock");
            ASSERT_GE(fd, 0) << n;
            clients.emplace_back(new Peer(fd));
            ASSERT_EQ(greeting(*clients.back()), "krclient" + std::to_string(n) + " 0 30003 director");
        }
        for (auto& client : clients)
            client->write(directorRequest("p", "director", "system/ping"));
        int answered = 0;
        for (auto& client : clients)
            answered += nextReplyData(*client) == "data{system{ok}}";
        EXPECT_EQ(answered, 1100);
    });
}

// ---- remote nodes with the peer program as ssh

namespace {

// A node whose Service VE holds the agent's identity, a director with the
// node map given and a root client c1; ssh is the peer program, which
// records its arguments and holds the link until it closes.
struct RemoteNode {
    explicit RemoteNode(krasystest::SysRoot& node, const std::string& configuration = "data")
        : sveRoot(node.veRoot(1)), director(configuration), c1(director.client("c1"))
    {
        setenv("KRA_FAKE_SSH_NO_ASKPASS", "1", 1);
        setenv("KRA_FAKE_SSH_HOLD", "1", 1);
    }
    std::string call(const std::string& command, int rights = -1)
    {
        c1.write(directorRequest("r", "director", "system/" + command, rights));
        return outcome(c1);
    }
    bool has(const std::string& name)
    {
        bool found = false;
        director.runOnLoop([&] { found = director.director().findAccesser(name) != nullptr; });
        return found;
    }
    static void withVE(const std::function<void(krasystest::SysRoot&)>& body)
    {
        EXPECT_EQ(0, krasystest::runInSysRoot(
                         [&](krasystest::SysRoot& node) {
                             node.addVE(1);
                             // ssh and the operator processes start for real.
                             kratest::ScriptedChildRunner::Answer real;
                             real.handOver = true;
                             for (int start = 0; start < 32; ++start)
                                 node.tools.script(real);
                             kratest::testVocabulary();
                             body(node);
                         },
                         kratest::TempDir::kPlainPath));
    }

    sshtest::FakeSsh ssh;
    std::string sveRoot;
    TestDirector director;
    Peer& c1;
};

// Whole arguments are compared: a path among them may hold any text.
bool contains(const std::vector<std::string>& options, const std::string& what)
{
    return std::find(options.begin(), options.end(), what) != options.end();
}

// ssh told which ciphers to use: -c (alone or with its value joined), or
// the Ciphers option (-o Ciphers=..., -oCiphers=...; ssh reads option names
// in any case).
bool choosesCiphers(const std::vector<std::string>& options)
{
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& each = options[i];
        if (each.compare(0, 2, "-c") == 0)
            return true;
        std::string option;
        if (each == "-o" && i + 1 < options.size())
            option = options[++i];
        else if (each.compare(0, 2, "-o") == 0)
            option = each.substr(2);
        if (strncasecmp(option.c_str(), "Ciphers", 7) == 0)
            return true;
    }
    return false;
}

} // namespace

TEST(DirectorClients, ConnectOpensNumberedLinksAndCloseEndsThem)
{
    RemoteNode::withVE([](krasystest::SysRoot& node) {
        RemoteNode remote(node);
        EXPECT_EQ(remote.call("connect/host=host"), "data{system{id=host1}}");
        ASSERT_TRUE(within(5000, [&] { return !remote.ssh.argv().empty(); }));
        std::vector<std::string> options = remote.ssh.options();
        EXPECT_TRUE(contains(options, "kragent0@host"));
        auto key = std::find(options.begin(), options.end(), "-i");
        ASSERT_NE(key, options.end());
        ASSERT_NE(key + 1, options.end());
        EXPECT_EQ(*(key + 1), remote.sveRoot + "/home/kragent0/.ssh/id_rsa");
        EXPECT_FALSE(choosesCiphers(options));
        EXPECT_FALSE(contains(options, "-2"));
        EXPECT_FALSE(contains(options, "-C"));
        // A second connect to one host is a second link; both stay.
        EXPECT_EQ(remote.call("connect/host=host"), "data{system{id=host2}}");
        EXPECT_TRUE(remote.has("host1"));
        EXPECT_TRUE(remote.has("host2"));

        EXPECT_EQ(remote.call("close/id=host1"), "data{system{ok}}");
        EXPECT_FALSE(remote.has("host1"));
        EXPECT_TRUE(remote.has("host2"));
        // Only links are closed this way.
        EXPECT_EQ(remote.call("close/id=c1"), "error 421");
        EXPECT_EQ(remote.call("close/id=funcop"), "error 421");
        EXPECT_EQ(remote.call("ping"), "data{system{ok}}");
        EXPECT_EQ(remote.call("close/id=gone"), "error 421");
        EXPECT_EQ(remote.call("close/id=host2", 101), "error 414");
        EXPECT_EQ(remote.call("connect/host=host", 101), "error 414");
        EXPECT_TRUE(remote.has("host2"));

        // A link leaves the connection factory as it found it: a named-pipe
        // client's packets are still made requests.
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        int listening = -1;
        remote.director.runOnLoop([&] { listening = remote.director.director().initNamedPipe(); });
        ASSERT_EQ(listening, 0);
        Peer piped(acceptedPipeClient(remote.director));
        piped.write(directorRequest("p", "director", "system/ping", -1, 0));
        EXPECT_EQ(nextReplyData(piped), "data{system{ok}}");
    });
}

TEST(DirectorClients, ConnectErrorsStartNoSsh)
{
    RemoteNode::withVE([](krasystest::SysRoot& node) {
        RemoteNode remote(node, "data/global/configuration/map{node{id=n2,host=h2}}");
        const std::pair<const char*, const char*> cases[] = {
            {"connect", "error 400"},
            {"close", "error 400"},
            {"connect/id=n9", "error 421"},
            {"connect/host=-oProxyCommand=x", "error 422"},
            {"connect/host=a b", "error 422"},
        };
        for (const auto& each : cases)
            EXPECT_EQ(remote.call(each.first), each.second) << each.first;
        // A name already taken is never replaced by a link (two refused
        // hosts above took the counter to 2).
        remote.director.client("h23");
        EXPECT_EQ(remote.call("connect/host=h2"), "error 422");
        EXPECT_FALSE(remote.ssh.ran());
        EXPECT_EQ(remote.call("connect/id=n2"), "data{system{id=n24}}");
        EXPECT_TRUE(within(5000, [&] { return contains(remote.ssh.options(), "kragent0@h2"); }));
    });
    // Without the Service VE there is no identity to log in with.
    IN_TMP_ROOT({
        sshtest::FakeSsh ssh;
        TestDirector director("data");
        Peer& c1 = director.client("c1");
        c1.write(directorRequest("r", "director", "system/connect/host=h"));
        EXPECT_EQ(outcome(c1), "error 422");
        EXPECT_FALSE(ssh.ran());
    });
}

TEST(DirectorClients, AMappedNodeGetsOneLinkUnderItsId)
{
    RemoteNode::withVE([](krasystest::SysRoot& node) {
        RemoteNode remote(node, "data/global/configuration/map{node{id=n2,host=h2}}");
        KRAAccesser* first = nullptr;
        for (const char* id : {"a", "b"}) {
            KRAMessage* request = directorRequest(id, kratest::kFuncOp, std::string(kratest::kFuncOp) + "/ping=y");
            {
                KRAMessageIteratorPtr cursor(request->newIterator());
                kralibtest::TreeBuilder::add(cursor.get(), "dst/host=n2");
            }
            remote.c1.write(request);
            KRAAccesser* link = nullptr;
            EXPECT_TRUE(within(5000, [&] {
                remote.director.runOnLoop(
                    [&] { link = remote.director.director().findAccesser("n2"); });
                return link != nullptr;
            })) << id;
            if (!first)
                first = link;
            EXPECT_EQ(first, link) << id;
        }
        EXPECT_TRUE(within(5000, [&] { return contains(remote.ssh.options(), "kragent0@h2"); }));
    });
}

// ---- two nodes through the relay as ssh

namespace {

// n1 in this process with a link "far1" to n2 (opened by c1's connect),
// the relay as ssh; made first in a test's child.
struct LinkedNodes {
    // Through the relay as ssh, or (realSsh) through the real ssh and a
    // test sshd on port 22 of a private loopback whose forced command is
    // the relay; skipReason tells why the latter could not be set up.
    LinkedNodes(const std::string& root, const std::string& n1Configuration,
                bool realSsh = false)
        : node(root), n1((prepare(realSsh), n1Configuration)), c1(n1.client("c1"))
    {
        if (!skipReason.empty())
            return;
        link = open(realSsh ? "127.0.0.1" : "far");
        EXPECT_EQ(link, realSsh ? "127.0.0.11" : "far1");
        // n2's greeting to its new client reaches the one that asked for
        // the link, from the link.
        KRAMessage* greeted = c1.message();
        EXPECT_NE(greeted, nullptr);
        if (!greeted)
            return;
        std::string id;
        greeted->getID(&id);
        EXPECT_EQ(id + " " + greeted->getOrigin(), "0 " + link);
        greeted->destroy();
    }
    // The link connect answers for host, "error <code>" when it failed.
    std::string open(const std::string& host)
    {
        c1.write(directorRequest("c", "director", "system/connect/host=" + host));
        std::string answer = outcome(c1);
        const std::string prefix = "data{system{id=";
        if (answer.compare(0, prefix.size(), prefix) != 0)
            return answer;
        return answer.substr(prefix.size(), answer.size() - prefix.size() - 2);
    }
    void prepare(bool realSsh)
    {
        EXPECT_TRUE(nodes.prepareFirstNode(node));
        if (!realSsh)
            nodes.relayAsSsh();
        else
            skipReason = sshd.start(node, nodes.n2Socket());
    }
    // A funcop command for n2 through the link.
    void toFar(const std::string& id, const std::string& command)
    {
        KRAMessage* request = directorRequest(id, link, std::string(kratest::kFuncOp) + "/" + command);
        {
            KRAMessageIteratorPtr cursor(request->newIterator());
            kralibtest::TreeBuilder::add(cursor.get(), std::string("dst/target=") + kratest::kFuncOp);
        }
        c1.write(request);
    }
    bool has(const std::string& name)
    {
        bool found = false;
        n1.runOnLoop([&] { found = n1.director().findAccesser(name) != nullptr; });
        return found;
    }

    kratest::TwoNodes nodes; // first: n2 sets its own agent paths
    kratest::TwoNodesSshd sshd;
    std::string skipReason;
    std::string link;
    krasystest::SysRoot node;
    TestDirector n1;
    Peer& c1;
};

} // namespace

TEST(DirectorClients, TwoNodesRequestsCrossTheLinkOnlyOneWay)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([](const std::string& root) {
        LinkedNodes linked(root, "data");
        linked.toFar("r1", "ping=y");
        EXPECT_EQ(outcome(linked.c1), "data{operator_functional{value=y,ok}}");
        // A client of n2 asking n1 through the link: the link's connection
        // process drops it, and the link serves on.
        int fd = connectTo(linked.nodes.n2Socket().c_str());
        ASSERT_GE(fd, 0);
        Peer far(fd);
        EXPECT_EQ(greeting(far), "krclient2 0 30003 n2");
        KRAMessage* back = directorRequest("b1", "krclient1", std::string(kratest::kFuncOp) + "/ping=z");
        far.write(back);
        EXPECT_EQ(far.message(1000), nullptr);
        linked.toFar("r2", "ping=x");
        EXPECT_EQ(outcome(linked.c1), "data{operator_functional{value=x,ok}}");
    }));
}

TEST(DirectorClients, TwoNodesASilentLinkEndsAfterItsTimeout)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([](const std::string& root) {
        LinkedNodes linked(root, "data/director/configuration/default_remote/default_timeout=2");
        int timeout = 0;
        linked.n1.runOnLoop([&] {
            auto* link = dynamic_cast<KRAAccesserRemote*>(linked.n1.director().findAccesser("far1"));
            timeout = link ? link->getDefaultTimeout() : -1;

        });
        EXPECT_EQ(timeout, 2);
        linked.toFar("s1", "exec=6");
        EXPECT_EQ(outcome(linked.c1), "error 312");
        EXPECT_FALSE(linked.has("far1"));
    }));
}

TEST(DirectorClients, TwoNodesOverRealSshAndAChangedHostKey)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([](const std::string& root) {
        LinkedNodes linked(root, "data", true);
        if (!linked.skipReason.empty()) {
            fprintf(stderr, "skipped: %s\n", linked.skipReason.c_str());
            return;
        }
        linked.toFar("r1", "ping=y");
        EXPECT_EQ(outcome(linked.c1), "data{operator_functional{value=y,ok}}");
        std::string pinned = kratest::readFile(KRASshAddress::knownHostsPath());
        EXPECT_NE(pinned.find(" ssh-ed25519 "), std::string::npos) << pinned; // hashed name
        // Another identity on the same address: the next link fails,
        // its request is answered, and the pinned key stays.
        EXPECT_TRUE(linked.has(linked.link));
        linked.c1.write(directorRequest("x", "director", "system/close/id=" + linked.link));
        EXPECT_EQ(outcome(linked.c1), "data{system{ok}}");
        linked.sshd.server->stop();
        ASSERT_EQ(linked.sshd.server->newHostKey(), "");
        ASSERT_EQ(linked.sshd.server->start(kratest::readFile(linked.sshd.identity + ".pub"),
                                            linked.sshd.logins),
                  "");
        linked.link = linked.open("127.0.0.1");
        EXPECT_EQ(linked.link, "127.0.0.12");
        linked.toFar("r2", "ping=y");
        // The link fails on the changed key: a request it held gets 312 or
        // 304; one that arrives after the link is gone names no target (2).
        std::string answer = outcome(linked.c1);
        EXPECT_TRUE(answer == "error 312" || answer == "error 304" || answer == "error 2") << answer;
        EXPECT_EQ(kratest::readFile(KRASshAddress::knownHostsPath()), pinned);
    }));
}
