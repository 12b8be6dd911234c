// The socket listener and the client socket pipe: path limits, the socket
// file left by an earlier listener, pausing, modes, peers and descriptors.
#include "PipeTestSupport.h"
#include "support/TestSupport.h"

#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRANamedPipe.h"
#include "connection/KRANamedPipeListener.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace pipetest;

namespace {

// accept4() of this program fails with this error while it is not 0, so
// that the listener meets a process out of descriptors without the test
// really running out of them.
std::atomic<int> acceptFailure{0};

} // namespace

extern "C" int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags)
{
    typedef int (*AcceptFunction)(int, struct sockaddr*, socklen_t*, int);
    static AcceptFunction real = reinterpret_cast<AcceptFunction>(dlsym(RTLD_NEXT, "accept4"));
    if (int error = acceptFailure.load()) {
        errno = error;
        return -1;
    }
    return real(fd, address, length, flags);
}

namespace {

class TestListener : public KRANamedPipeListener {
public:
    ~TestListener() override
    {
        for (int fd : m_clients)
            ::close(fd);
    }
    int readEvent(int fd) override
    {
        ++readEvents;
        int result = KRANamedPipeListener::readEvent(fd);
        ++readEventsEnded;
        return result;
    }
    int newClient(int fd) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_clients.push_back(fd);
        peer = getPeerCredentials();
        handedPeer = peerOf(fd) == &getPeerCredentials() && !peerOf(fd + 1) && !peerOf(-1);
        lastClient = fd;
        return answer.load();
    }
    size_t clients()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_clients.size();
    }

    std::atomic<int> answer{0};
    std::atomic<int> readEvents{0};
    // Read events handled to their end: the hand-overs in them are over.
    std::atomic<int> readEventsEnded{0};
    struct ucred peer = {};
    // peerOf() named the handed descriptor's peer, and no other's.
    bool handedPeer = false;
    int lastClient = -1;

private:
    std::mutex m_lock;
    std::vector<int> m_clients;
};

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop = new KRAEventLoop("listener");
        ASSERT_EQ(0, loop->startLoopThread());
    }
    void TearDown() override
    {
        loop->stopLoopThread();
        listener.reset();
        loop->destroy();
    }
    // A path in the temporary directory exactly length characters long.
    std::string pathOfLength(size_t length)
    {
        std::string base = dir.path() + "/";
        return base + std::string(length - base.size(), 's');
    }
    bool connectTo(const std::string& path)
    {
        Ref<KRANamedPipe> pipe(new KRANamedPipe);
        KRANamedPipeAddress address(path);
        if (pipe->connect(address) != 0)
            return false;
        clients.push_back(std::move(pipe));
        return true;
    }

    kratest::TempDir dir{kratest::TempDir::kPlainPath}; // its sockets lie below it
    KRAEventLoop* loop = nullptr;
    std::unique_ptr<TestListener> listener{new TestListener};
    std::vector<Ref<KRANamedPipe>> clients;
};

} // namespace

// A path too long is told, with its length and the limit, in the last
// error and in the log at the error level.
TEST_F(ListenerTest, PathLimits)
{
    ASSERT_LT(dir.path().size() + 2, 100u);
    const auto tooLong = [&](size_t length, size_t limit) {
        return "socket path '" + pathOfLength(length) + "' is " + std::to_string(length) +
               " characters long; a socket address takes at most " + std::to_string(limit);
    };
    const int level = debug_level;
    debug_level = KRA_LOG_ERROR;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, listener->listen(KRANamedPipeAddress(pathOfLength(107)), loop));
    const std::string listenError = getErrorMessage();
    EXPECT_FALSE(connectTo(pathOfLength(108))); // longer than a socket address holds
    const std::string connectError = getErrorMessage();
    const std::string log = testing::internal::GetCapturedStderr();
    debug_level = level;
    EXPECT_EQ(tooLong(107, 106), listenError);
    EXPECT_EQ(tooLong(108, 107), connectError);
    EXPECT_NE(log.find("(error) " + tooLong(107, 106) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(error) " + tooLong(108, 107) + "\n"), std::string::npos) << log;

    EXPECT_EQ(0, listener->listen(KRANamedPipeAddress(pathOfLength(106)), loop));
    EXPECT_TRUE(connectTo(pathOfLength(106)));
    EXPECT_TRUE(eventually([&] { return listener->clients() == 1; }));
    EXPECT_FALSE(connectTo(dir.file("nobody")));
    EXPECT_FALSE(connectTo(""));
}

TEST_F(ListenerTest, StaleSocketFileIsReplaced)
{
    std::string path = dir.file("agent.sock");
    {
        TestListener earlier;
        ASSERT_EQ(0, earlier.listen(KRANamedPipeAddress(path), loop));
    } // gone, its socket file stays
    struct stat info;
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
    EXPECT_TRUE(connectTo(path));
    EXPECT_TRUE(eventually([&] { return listener->clients() == 1; }));
}

// The listener closes its listening descriptor itself, so no owner may.
TEST_F(ListenerTest, DestructorClosesTheListeningDescriptor)
{
    ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(dir.file("owned.sock")), loop));
    int fd = listener->getHandle();
    ASSERT_GE(fd, 0);
    loop->stopLoopThread();
    listener.reset();
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_EQ(EBADF, errno);
}

TEST_F(ListenerTest, OtherFilesAtThePathAreLeftAlone)
{
    std::string path = dir.file("not-a-socket");
    ASSERT_TRUE(kratest::writeFile(path, "precious"));
    EXPECT_EQ(-1, listener->listen(KRANamedPipeAddress(path), loop));
    EXPECT_EQ("precious", kratest::readFile(path));
    std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
    EXPECT_EQ(-1, listener->listen(KRANamedPipeAddress(link), loop));
    EXPECT_EQ("precious", kratest::readFile(path));
}

TEST_F(ListenerTest, PausedByNewClientUntilListenAgain)
{
    EXPECT_EQ(-1, listener->listen(KRANamedPipeAddress(), nullptr)); // never listened
    std::string path = dir.file("pause.sock");
    ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
    listener->answer = -1;
    ASSERT_TRUE(connectTo(path));
    ASSERT_TRUE(eventually([&] { return listener->clients() == 1; }));
    ASSERT_TRUE(connectTo(path)); // waits in the backlog
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, listener->clients());
    listener->answer = 0;
    EXPECT_EQ(0, listener->listen(KRANamedPipeAddress(), nullptr));
    EXPECT_TRUE(eventually([&] { return listener->clients() == 2; }));
}

TEST_F(ListenerTest, ModeAndPeerCredentials)
{
    std::string path = dir.file("mode.sock");
    listener->setSocketMode(0600);
    ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
    struct stat info;
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    ASSERT_TRUE(connectTo(path));
    // The client counts inside newClient(): the peer is let go after it.
    ASSERT_TRUE(eventually(
        [&] { return listener->clients() == 1 && listener->readEventsEnded.load() > 0; }));
    EXPECT_EQ(getpid(), listener->peer.pid);
    EXPECT_EQ(getuid(), listener->peer.uid);
    EXPECT_EQ(getgid(), listener->peer.gid);
    EXPECT_TRUE(listener->handedPeer);
    EXPECT_EQ(nullptr, listener->peerOf(listener->lastClient)); // handed over by now
}

TEST_F(ListenerTest, MessagesFlowOverTheAcceptedSocket)
{
    std::string path = dir.file("talk.sock");
    ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
    Ref<KRANamedPipeAnonymous> client(new KRANamedPipeAnonymous);
    KRANamedPipeAddress address(path);
    ASSERT_EQ(0, client->connect(address));
    EXPECT_EQ(path, client->getAddress().path);
    client->setMessageType(true);
    ASSERT_EQ(0, client->writeMessage(makeMessage(KRA_PROTOCOL_VERSION, "hello")));
    ASSERT_TRUE(eventually([&] { return listener->clients() == 1; }));
    // The listener's own descriptors are close-on-exec, the accepted one too.
    EXPECT_TRUE(fcntl(listener->getHandle(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(client->getReadHandle(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(ListenerTest, DescriptorsBeyondSelectFailListenThereAndServeUnderEpoll)
{
    // The child goes on running the libraries' code: the loop's thread ends
    // first, as a lock it held at the fork would stay held in the child.
    loop->stopLoopThread();
    EXPECT_EQ(0, kratest::runInChild([&] {
                  struct rlimit limit = {4096, 4096};
                  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
                  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
                  for (int fd = 0; fd < 1024; ++fd) {
                      if (fcntl(fd, F_GETFD) < 0)
                          dup2(null, fd);
                  }
                  std::string path = dir.file("high.sock");
                  KRAEventLoop* selecting =
                      new KRAEventLoop("select", KRAEventLoop::Backend::Select);
                  EXPECT_EQ(-1, listener->listen(KRANamedPipeAddress(path), selecting));
                  EXPECT_EQ(-1, listener->getHandle());
                  selecting->destroy();
                  ASSERT_EQ(KRAEventLoop::Backend::Epoll, loop->getBackend());
                  ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
                  EXPECT_GE(listener->getHandle(), FD_SETSIZE);
              }));
}

TEST_F(ListenerTest, RunningOutOfDescriptorsPausesInsteadOfSpinning)
{
    std::string path = dir.file("busy.sock");
    ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
    acceptFailure = EMFILE;
    ASSERT_TRUE(connectTo(path));
    // The first refused accept may come late on a loaded machine; once it
    // came, the listener rests for its pause instead of trying again.
    ASSERT_TRUE(eventually([&] { return listener->readEvents.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1, listener->readEvents.load()); // rests instead of spinning
    EXPECT_EQ(0u, listener->clients());
    acceptFailure = 0;
    EXPECT_TRUE(
        eventually([&] { return listener->clients() == 1; }, std::chrono::milliseconds(4000)));
}

TEST_F(ListenerTest, OtherAcceptFailuresKeepListening)
{
    std::string path = dir.file("flaky.sock");
    ASSERT_EQ(0, listener->listen(KRANamedPipeAddress(path), loop));
    acceptFailure = ECONNABORTED;
    ASSERT_TRUE(connectTo(path));
    ASSERT_TRUE(eventually([&] { return listener->readEvents.load() > 1; }));
    acceptFailure = 0;
    EXPECT_TRUE(eventually([&] { return listener->clients() == 1; }));
}
