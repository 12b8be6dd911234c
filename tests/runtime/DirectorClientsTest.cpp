// The director's clients over its real sockets (names, greeting, who may
// connect, the connection process of a named-pipe client) and its links to
// other nodes with a stand-in ssh (connect, close, routing to a mapped node).
#include "connection/SshTestSupport.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/KRAAccesserRemote.h"
#include "runtime/KRADirector.h"
#include "runtime/KRADirectorListeners.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/support/DirectorTestSupport.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "sys/support/SysRoot.h"

#include "common/AgentPaths.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using kratest::directorRequest;
using kratest::Peer;
using kratest::TestDirector;
using kratest::within;

namespace {

using Cursor = std::unique_ptr<KRAMessageIterator>;

#define IN_TMP_ROOT(...)                                           \
    EXPECT_EQ(0, kralibtest::runInTmpRoot([&](const std::string&) { \
                  kratest::testVocabulary();                         \
                  [&] __VA_ARGS__();                                 \
              }))

// A client socket connected to the agent socket name; -1 when it failed.
int connectTo(const char* name)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, getAgentVarPath(name), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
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
    // A client of kranpipe.sock, accepted at once on the loop thread: the
    // connection process forks while this thread waits, never while it
    // allocates (which can hang the child under the address sanitizer).
    int pipeClient()
    {
        int fd = -1;
        director.runOnLoop([&] {
            fd = connectTo("kranpipe.sock");
            KRANamedConListener* listener = director.director().getNamedListener();
            listener->readEvent(listener->getHandle());
        });
        return fd;
    }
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

std::string next(Peer& peer)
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
        EXPECT_EQ(next(second), "data{system{ok}}");
        Peer third(connectTo("kracon.sock"));
        EXPECT_EQ(greeting(third), "krclient3 0 30003 director");
        EXPECT_TRUE(node.has("krclient2"));
        third.write(directorRequest("p3", "director", "system/ping"));
        EXPECT_EQ(next(third), "data{system{ok}}");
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
            EXPECT_EQ(next(client), "data{system{ok}}");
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
        EXPECT_EQ(next(served), "data{error{code=414,message=Unauthorized request.}}");
    });
}
