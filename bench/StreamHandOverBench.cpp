// Rows of kra_runtime_bench for the raw stream hand-over. Latency: from an
// operator's connect to the client's stream socket until the first byte
// the operator writes reaches the client (the client reads the
// switch_to_raw packet on the way), beside the floor: a bare pass of three
// descriptors in one SCM_RIGHTS message by a forked process and the same
// byte. Throughput: an operator writing to its client in 64 KiB blocks
// through DRAHandleAgentInternal, beside a plain write() loop on the same
// socket.
#include "BenchSupport.h"

#include "common/AgentPaths.h"
#include "common/FileDescriptors.h"
#include "connection/KRAIOPipe.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/clientconn/DRAHandleAgentInternal.h"
#include "runtime/clientconn/KRAOperatorConnection.h"
#include "runtime/clientconn/KRAStreamPipe.h"
#include "runtime/clientconn/KRAStreamPipeAddress.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TemporaryAgentRoot.h"
#include "support/TestSupport.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace krabench {
namespace {

constexpr const char* kStreamClient = "krbench1";
constexpr size_t kBlock = 64 * 1024;

// The agent's paths lie in a directory of the benchmark's own, set before
// anything reads them (this runs before main), and removed at exit.
const std::string& streamRoot = kratest::useTemporaryAgentRoot("kra_runtime_bench");

// A client's connection process under the test router with its stream
// socket listening (type 0); the bench holds the client's end.
struct StreamPath {
    StreamPath()
    {
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        router.start();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            abort();
        OpConFactory.setID(kStreamClient);
        OpConFactory.setClientFd(fds[0]);
        router.addAccesser(&OpConFactory);
        close(fds[0]);
        client = new KRAIOPipe();
        client->attach(fds[1], fds[1]);
        client->setMessageType(false);
        ready = client->writeMessage(kratest::fromText(
                    "<packet id=\"cs\"><target>file_transfer</target><data><create_socket/>"
                    "</data></packet>")) == 0 &&
                nextCommand() == "create_socket";
    }
    ~StreamPath() { client->destroy(); }

    // The first child of data of the next message for the client.
    std::string nextCommand()
    {
        if (client->getReadLength() == 0 &&
            !kratest::pollReady(client->getReadHandle(), POLLIN, 5000))
            return "";
        KRAMessage* message = nullptr;
        if (client->readMessage(message) != 0)
            return "";
        std::string name;
        KRAMessageIterator* cursor = message->newIterator();
        if (cursor && cursor->seek("/data") == 0 && cursor->firstChild() == 0)
            name = cursor->curName();
        delete cursor;
        message->destroy();
        return name;
    }
    // What reaches the client up to and with the byte last, read as it
    // comes (nothing is held by the pipe between iterations).
    bool readUntil(char last, std::string* seen)
    {
        seen->clear();
        char buffer[512];
        while (seen->empty() || seen->back() != last) {
            if (client->getReadLength() > 0 ||
                !kratest::pollReady(client->getReadHandle(), POLLIN, 5000))
                return false;
            ssize_t n = recv(client->getReadHandle(), buffer, sizeof(buffer), 0);
            if (n <= 0)
                return false;
            seen->append(buffer, size_t(n));
        }
        return true;
    }

    kratest::TestRouter router;
    KRAIOPipe* client = nullptr;
    bool ready = false;
};

void BM_Runtime_StreamHandOver(benchmark::State& state)
{
    StreamPath path;
    if (!path.ready) {
        state.SkipWithError("no stream socket");
        return;
    }
    KRAStreamPipeAddress address(kStreamClient);
    std::string seen;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        KRAStreamPipe* op = new KRAStreamPipe();
        // The client gets the switch_to_raw packet, then the operator's byte.
        bool moved = op->connect(address) == 0 && Write(op->getWriteHandle(), "x", 1) == 1 &&
                     path.readUntil('x', &seen);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        moved = moved && seen.find("switch_to_raw") != std::string::npos;
        // Going without a result returns the connection to packet mode.
        for (int fd : {op->getReadHandle(), op->getWriteHandle(), op->getErrorHandle()})
            close(fd);
        op->detach();
        op->destroy();
        if (!moved || path.nextCommand() != "switch_to_kra") {
            state.SkipWithError("hand-over failed");
            return;
        }
    }
}

// ---- the floor: one process passes three descriptors to whoever connects

bool sendThree(int socket, const int fds[3])
{
    char byte = 0;
    struct iovec data = {&byte, 1};
    char control[CMSG_SPACE(3 * sizeof(int))];
    memset(control, 0, sizeof(control));
    struct msghdr header = {};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    struct cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(3 * sizeof(int));
    memcpy(CMSG_DATA(rights), fds, 3 * sizeof(int));
    return sendmsg(socket, &header, MSG_NOSIGNAL) == 1;
}

bool receiveThree(int socket, int fds[3])
{
    char byte;
    struct iovec data = {&byte, 1};
    char control[CMSG_SPACE(3 * sizeof(int))];
    struct msghdr header = {};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    if (recvmsg(socket, &header, MSG_CMSG_CLOEXEC) != 1)
        return false;
    struct cmsghdr* rights = CMSG_FIRSTHDR(&header);
    if (!rights || rights->cmsg_type != SCM_RIGHTS || rights->cmsg_len != CMSG_LEN(3 * sizeof(int)))
        return false;
    memcpy(fds, CMSG_DATA(rights), 3 * sizeof(int));
    return true;
}

struct BarePass {
    BarePass()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            abort();
        client = ends[1];
        socketPath = streamRoot + "/bare.sock";
        unlink(socketPath.c_str());
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listening, 16) != 0)
            abort();
        server = fork();
        if (server == 0) {
            // Accept, pass, wait for the peer to go; again.
            const int three[3] = {ends[0], ends[0], ends[0]};
            for (;;) {
                int peer = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0)
                    _exit(0);
                char sink[8];
                if (sendThree(peer, three))
                    while (read(peer, sink, sizeof(sink)) > 0) {
                    }
                close(peer);
            }
        }
        close(listening);
        close(ends[0]);
    }
    ~BarePass()
    {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        close(client);
        unlink(socketPath.c_str());
    }

    pid_t server = -1;
    int client = -1;
    std::string socketPath;
};

void BM_Floor_BareDescriptorPass(benchmark::State& state)
{
    BarePass bare;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, bare.socketPath.c_str(), sizeof(address.sun_path) - 1);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int op = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int fds[3] = {-1, -1, -1};
        char byte;
        bool moved = connect(op, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     receiveThree(op, fds) && write(fds[1], "x", 1) == 1 &&
                     read(bare.client, &byte, 1) == 1;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        close(op);
        if (!moved) {
            state.SkipWithError("pass failed");
            return;
        }
    }
}

// ---- throughput: the operator writes, a thread drains the client's end

struct Drain {
    explicit Drain(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    // Waits until every byte written reached the client.
    void finish(size_t written)
    {
        m_expected = written;
        m_stop = true;
        m_thread.join();
    }
    size_t drained() const { return m_drained; }

private:
    void run()
    {
        std::vector<char> buffer(kBlock);
        while (!(m_stop && m_drained >= m_expected)) {
            if (!kratest::pollReady(m_fd, POLLIN, 100))
                continue;
            ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n <= 0)
                return;
            m_drained += size_t(n);
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_expected{0};
    std::atomic<size_t> m_drained{0};
    std::thread m_thread;
};

// One 64 KiB block per iteration through write, which moves what it can.
template <class WriteStep>
void pushBlocks(benchmark::State& state, int clientFd, WriteStep step)
{
    std::vector<char> block(kBlock, 'b');
    Drain drain(clientFd);
    size_t total = 0;
    for (auto _ : state) {
        size_t done = 0;
        while (done < kBlock) {
            long n = step(block.data() + done, kBlock - done);
            if (n <= 0) {
                state.SkipWithError("write failed");
                drain.finish(total);
                return;
            }
            done += size_t(n);
        }
        total += kBlock;
    }
    drain.finish(total);
    if (drain.drained() != total)
        state.SkipWithError("bytes lost");
    state.SetBytesProcessed(int64_t(total));
}

// A handle over the hand-over; plain: the same socket with write().
void throughput(benchmark::State& state, bool plain)
{
    StreamPath path;
    DRAHandleAgentInternal* handle = new DRAHandleAgentInternal();
    KRAStreamPipeAddress address(kStreamClient);
    if (!path.ready || handle->connect(address) != 0 || path.nextCommand() != "switch_to_raw") {
        handle->destroy();
        state.SkipWithError("no hand-over");
        return;
    }
    int clientFd = path.client->getReadHandle();
    if (plain) {
        int fd = handle->getWriteHandle();
        pushBlocks(state, clientFd,
                   [fd](char* data, size_t len) { return long(write(fd, data, len)); });
    } else {
        pushBlocks(state, clientFd, [handle](char* data, size_t len) {
            unsigned done = 0;
            return handle->blockedWrite(data, unsigned(len), &done) == 0 ? long(done) : -1L;
        });
    }
    handle->closeHandle();
    handle->destroy();
}

void BM_Runtime_StreamHandleWrite64K(benchmark::State& state)
{
    throughput(state, false);
}

void BM_HandWritten_StreamWriteLoop64K(benchmark::State& state)
{
    throughput(state, true);
}

BENCHMARK(BM_Runtime_StreamHandOver)->UseManualTime();
BENCHMARK(BM_Floor_BareDescriptorPass)->UseManualTime();
BENCHMARK(BM_Runtime_StreamHandleWrite64K)->UseRealTime();
BENCHMARK(BM_HandWritten_StreamWriteLoop64K)->UseRealTime();

} // namespace
} // namespace krabench
