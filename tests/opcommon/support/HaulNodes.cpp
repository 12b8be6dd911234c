#include "opcommon/support/HaulNodes.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/FileDescriptors.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRASshAddress.h"
#include "lib/haul/DRAHandle.h"
#include "lib/haul/DRAHandlePair.h"
#include "lib/haul/DRAHaulControl.h"
#include "lib/haul/DRAHaulSerializerBaseAgent.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAAccesserRemote.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/ForkGate.h"
#include "support/ScriptedChildRunner.h"
#include "support/TestSupport.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kraopcommontest {

KRAAccesser* NodePoolFactory::newAccesser(KRAOperator* owner)
{
    return new KRAAccesserPool(owner, this, 2, 0, 1);
}

NodePoolFactory serializerFactory(kToyHaul);
NodePoolFactory deserializerFactory(kToyPeer);

// A client's node: every pipe is one socket that connect gives (-1 when it
// cannot), bound to the node's own loop; address is what its connectors
// tell the peer end.
class ClientNode : public KRAHWNodeGeneric {
public:
    using LoopPipe = KRAEventLoopPipe<KRAIOPipe>;

    ClientNode(const std::string& address, std::function<int()> connect)
        : KRAHWNodeGeneric(""), m_address(address), m_connect(std::move(connect)),
          m_loop(new KRAEventLoop("haul client"))
    {
        m_loop->startLoopThread();
    }

    KRAPipe* createPipe() override
    {
        int fd = m_connect();
        if (fd < 0)
            return nullptr;
        LoopPipe* pipe = new LoopPipe;
        pipe->setMessageType(true);
        if (pipe->attach(fd, fd) != 0 || pipe->initialize(m_loop) != 0) {
            pipe->destroy();
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_pipes.push_back(static_cast<LoopPipe*>(pipe->copy()));
        return pipe;
    }
    int addTimeoutHandler(KRATimeoutHandler* handler) override
    {
        return m_loop->addHandler(handler);
    }
    int delTimeoutHandler(KRATimeoutHandler* handler) override
    {
        return m_loop->delHandler(handler);
    }
    std::string getAgentAddress() override { return m_address; }
    // The pipes made so far that are still connected.
    size_t connectedPipes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t count = 0;
        for (LoopPipe* pipe : m_pipes)
            count += pipe->isConnected() ? 1 : 0;
        return count;
    }

    // The request time-out of the synchronous requests, which wait on their
    // pipe without one: once seconds pass (until disarmed) every pipe made
    // so far is closed, so that a request still waiting fails.
    void armDeadline(unsigned seconds)
    {
        m_deadline.set(seconds, 0);
        m_loop->addHandler(&m_deadline);
    }
    void disarmDeadline() { m_loop->delHandler(&m_deadline); }

protected:
    ~ClientNode() override
    {
        m_loop->stopLoopThread();
        for (LoopPipe* pipe : m_pipes) {
            pipe->close(0);
            pipe->destroy();
        }
        m_loop->destroy();
    }

private:
    struct Deadline : KRATimeoutHandler {
        explicit Deadline(ClientNode* owner) : node(owner) {}
        void timeoutEvent(long, unsigned int) override
        {
            std::lock_guard<std::mutex> guard(node->m_lock);
            for (LoopPipe* pipe : node->m_pipes)
                pipe->close(-1);
        }
        ClientNode* node;
    };

    std::string m_address;
    std::function<int()> m_connect;
    KRAEventLoop* m_loop;
    std::mutex m_lock;
    std::vector<LoopPipe*> m_pipes;
    Deadline m_deadline{this};
};

// n1: a director in a process of its own, on the caller's agent root and
// set-up, whose main thread waits for the caller's commands on a socket and
// runs them on the director's loop.
class FirstNode {
public:
    // Forks n1; node's tools start its processes (the links' ssh, the
    // pools' processes) as they did the caller's.
    explicit FirstNode(krasystest::SysRoot& node)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        m_pid = kratest::forkChild();
        if (m_pid == 0) {
            close(ends[0]);
            serve(node, ends[1]);
            _exit(0);
        }
        close(ends[1]);
        m_control = ends[0];
    }
    // Ends n1, which ends its operator processes, and waits for it.
    ~FirstNode()
    {
        if (m_control >= 0)
            close(m_control);
        if (m_pid <= 0)
            return;
        int status = 0;
        if (!kratest::within(10000, [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    FirstNode(const FirstNode&) = delete;
    FirstNode& operator=(const FirstNode&) = delete;

    pid_t pid() const { return m_pid; }
    // The caller's end of a new client accesser "hauler<number>"; -1 when
    // none was made.
    int newClient(int number)
    {
        int fd = -1;
        return ask(kNewClient, number) == 0 && readFD(m_control, &fd) == 0 ? fd : -1;
    }
    // Busy processes of the serializer pool (99 without one).
    unsigned busy() { return unsigned(ask(kBusy)); }
    // Links to other nodes.
    size_t links() { return size_t(ask(kLinks)); }
    // n1's open descriptors.
    int descriptors() { return int(ask(kDescriptors)); }
    void allowStarts(int count) { ask(kAllowStarts, count); }

private:
    enum Command : int32_t { kNewClient, kBusy, kLinks, kDescriptors, kAllowStarts };
    struct Asked {
        int32_t command;
        int32_t argument;
    };

    // The answer to command, -1 when n1 gave none.
    int64_t ask(Command command, int32_t argument = 0)
    {
        const Asked asked = {command, argument};
        int64_t answer = -1;
        if (m_control < 0 || Write(m_control, &asked, sizeof asked) != int(sizeof asked) ||
            Read(m_control, &answer, sizeof answer) != int(sizeof answer))
            return -1;
        return answer;
    }

    // n1's life: the commands until the caller closes its end. Signals go
    // to the loop's thread, so that none breaks the wait for a command.
    static void serve(krasystest::SysRoot& node, int control)
    {
        kratest::TestDirector n1("data");
        sigset_t every;
        sigfillset(&every);
        pthread_sigmask(SIG_BLOCK, &every, nullptr);
        Asked asked;
        for (;;) {
            int got;
            {
                kratest::Parked parked; // while the loop thread forks
                got = Read(control, &asked, sizeof asked);
            }
            if (got != int(sizeof asked))
                return;
            int ends[2] = {-1, -1};
            const int64_t answer = run(n1, node, asked, ends);
            if (Write(control, &answer, sizeof answer) != int(sizeof answer))
                return;
            if (ends[0] >= 0) {
                writeFD(control, ends[0]);
                close(ends[0]);
            }
        }
    }

    // Runs asked; a new client's caller end goes to ends[0].
    static int64_t run(kratest::TestDirector& n1, krasystest::SysRoot& node, const Asked& asked,
                       int ends[2])
    {
        int64_t answer = 0;
        switch (asked.command) {
        case kNewClient:
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return -1;
            n1.runOnLoop([&] {
                n1.director().addClient("hauler" + std::to_string(asked.argument),
                                        new KRAAccesserOnce(ends[1], &n1.director(), 0));
            });
            return 0;
        case kBusy:
            n1.runOnLoop([&] {
                auto* pool = dynamic_cast<KRAAccesserPool*>(n1.director().findAccesser(kToyHaul));
                answer = pool ? pool->getBusyCount() : 99;
            });
            return answer;
        case kLinks:
            n1.runOnLoop([&] {
                for (const auto& named : n1.director().getAccessers())
                    answer += dynamic_cast<KRAAccesserRemote*>(named.second) ? 1 : 0;
            });
            return answer;
        case kDescriptors:
            return kratest::countOpenFds();
        case kAllowStarts:
            // On the loop, whose starts read the answers.
            n1.runOnLoop([&] {
                kratest::ScriptedChildRunner::Answer real;
                real.handOver = true;
                for (int start = 0; start < asked.argument; ++start)
                    node.tools.script(real);
            });
            return 0;
        }
        return -1;
    }

    pid_t m_pid = -1;
    int m_control = -1; // n1 lives until this closes
};

namespace {

// The client's proxy of a toy end: its record travels as value.
class ToyProxy : public DRAHaulSerializerBaseAgent {
public:
    ToyProxy(KRANodeGeneric* node, const char* id) : DRAHaulSerializerBaseAgent(node, id) {}
    int serializeParams(DRAHaulSerializerBaseParams* params, KRAMessageIterator* it) override
    {
        auto* toy = dynamic_cast<ToyParams*>(params);
        return toy ? it->putValue(toy->value, "value") : -1;
    }
    int deserializeParams(KRAMessageIterator* it, DRAHaulSerializerBaseParams* params) override
    {
        auto* toy = dynamic_cast<ToyParams*>(params);
        return toy ? it->getValue(&toy->value, "value") : -1;
    }
    // do_stage name on handle, size for the sender; the answer's size and
    // value. 0 when the stage answered ok.
    int stage(const char* name, DRAHandle* handle, long long size, long long* gotSize,
              std::string* value)
    {
        {
            KRAMessageIteratorPtr it(beginStage(name));
            if (!it || putHandle(it.get(), handle) != 0)
                return -1;
            if (size > 0)
                it->putValueLongLong(size, "size");
        }
        return endStageWithAnswer(new StageAnswer(gotSize, value));
    }

private:
    struct StageAnswer : KRARequestComplexAnswer {
        StageAnswer(long long* size, std::string* value) : m_size(size), m_value(value) {}
        int parse(KRARequestContext*, KRAMessageIterator* reply) override
        {
            reply->getValueLongLong(m_size, "size");
            reply->getValue(m_value, "value");
            return 0;
        }
        long long* m_size;
        std::string* m_value;
    };
};

// One haul of size bytes: the serializer proxy on n1, the deserializer's
// on n2; run connects them and runs send and receive at once.
class ToyHaulControl : public DRAHaulControl {
public:
    ToyHaulControl(KRANodeGeneric* n1, KRANodeGeneric* n2, long long size)
        : m_n1(n1), m_n2(n2), m_size(size)
    {}
    DRAHaulSerializerBase* makeSerializer() override { return new ToyProxy(m_n1, kToyHaul); }
    DRAHaulSerializerBase* makeDeserializer() override { return new ToyProxy(m_n2, kToyPeer); }
    int run() override
    {
        auto* serializer = dynamic_cast<ToyProxy*>(getSerializer());
        auto* deserializer = dynamic_cast<ToyProxy*>(getDeserializer());
        auto_destroy<DRAHandlePair> pair(serializer->connect(getDeserializerConnector()));
        if (!pair.get()) {
            fsetLastError(-1, "%s", serializer->getLastErrorStr());
            return -1;
        }
        auto_destroy<DRAHandle> src(pair->getSrc());
        auto_destroy<DRAHandle> dst(pair->getDst());
        const auto started = std::chrono::steady_clock::now();
        int received = -1;
        std::thread receiver(
            [&] { received = deserializer->stage("receive", dst.get(), 0, &gotSize, &checksum); });
        long long sentSize = 0;
        std::string unused;
        int sent = serializer->stage("send", src.get(), m_size, &sentSize, &unused);
        receiver.join();
        stageTime = std::chrono::steady_clock::now() - started;
        return sent == 0 && received == 0 && sentSize == m_size ? 0 : -1;
    }

    long long gotSize = 0;
    std::string checksum;
    // From the connected ends to both stages' answers.
    std::chrono::duration<double> stageTime{0};

private:
    KRANodeGeneric* m_n1;
    KRANodeGeneric* m_n2;
    long long m_size;
};

// A client socket joined to the socket at path; -1 when it failed.
int connectTo(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The checksum the deserializer answers for the pattern of size bytes.
std::string expectedChecksum(long long size)
{
    uint64_t sum = kToyChecksumStart;
    std::vector<uint8_t> block(64 * 1024);
    for (long long at = 0; at < size; at += 64 * 1024) {
        size_t length = size_t(std::min<long long>(64 * 1024, size - at));
        toyFill(block.data(), uint64_t(at), length);
        sum = toyChecksum(sum, block.data(), length);
    }
    char text[32];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(sum));
    return text;
}

HaulNodes::HaulNodes(const std::string& root, const Link& link, const std::string& farAddress)
    : node(root), n1((prepare(link), std::make_unique<FirstNode>(node)))
{
    n1Node = new ClientNode("localhost", [this] { return n1Client(); });
    n2Node = new ClientNode(farAddress, [this] { return connectTo(nodes.n2Socket()); });
}

HaulNodes::~HaulNodes()
{
    n1Node->destroy();
    n2Node->destroy();
}

void HaulNodes::prepare(const Link& link)
{
    // Every start (the links' ssh and the pools' processes) runs for real;
    // the links run as the agent user of the node's VE 1.
    EXPECT_TRUE(nodes.prepareFirstNode(node));
    if (link)
        skipReason = link(*this);
    else
        nodes.relayToConnectionAsSsh();
    // The clients' directories below the Service VE's root, where the
    // link's connection process listens for the serializer's end of the
    // stream; n1's director takes that root from VE 1 as it starts.
    std::filesystem::create_directories(node.veRoot(1) + getAgentVarPath("tmp"));
}

void HaulNodes::allowStarts(int count)
{
    n1->allowStarts(count);
}

int HaulNodes::n1Client()
{
    return n1->newClient(++clients);
}

std::string HaulNodes::haul(long long size, double* stageSeconds)
{
    ToyHaulControl control(n1Node, n2Node, size);
    ToyParams srcParams, dstParams;
    srcParams.value = "s";
    dstParams.value = "d";
    n1Node->armDeadline(kRequestTimeout);
    n2Node->armDeadline(kRequestTimeout);
    int started = control.start(n1Node, &srcParams, n2Node, &dstParams);
    n1Node->disarmDeadline();
    n2Node->disarmDeadline();
    if (started != 0)
        return "failed: " + std::string(control.getLastErrorStr());
    if (stageSeconds)
        *stageSeconds = control.stageTime.count();
    return std::to_string(control.gotSize) + " " + control.checksum;
}

unsigned HaulNodes::busy()
{
    return n1->busy();
}

namespace {

// Whether pid runs the links' ssh (the relay, or the real one).
bool linkProgram(pid_t pid)
{
    std::ifstream line("/proc/" + std::to_string(pid) + "/cmdline");
    std::string command;
    std::getline(line, command, '\0');
    auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    return name(command) == name(KRASshAddress::sshPath);
}

} // namespace

std::string HaulNodes::leftOver()
{
    std::string left;
    const size_t links = n1->links();
    if (busy() != 0)
        left += " n1 serializer busy";
    if (links != 0)
        left += " n1 links " + std::to_string(links);
    size_t farClients = 0;
    for (const auto& named : nodes.n2Accessers()) {
        if (named.first == kToyPeer && named.second != 0)
            left += " n2 deserializer busy";
        farClients += named.first.compare(0, 8, "krclient") == 0 ? 1 : 0;
    }
    if (farClients != n2Node->connectedPipes())
        left += " n2 clients " + std::to_string(farClients);
    for (pid_t parent : {getpid(), n1->pid(), nodes.n2Pid()}) {
        for (pid_t child : kratest::childrenOf(parent)) {
            if (!kratest::processAlive(child))
                left += " zombie " + std::to_string(child);
            else if (linkProgram(child))
                left += " link program " + std::to_string(child);
        }
    }
    int fds = nodeDescriptors();
    if (restingFds < 0)
        restingFds = fds;
    else if (fds != restingFds)
        left += " descriptors " + std::to_string(fds) + " for " + std::to_string(restingFds);
    return left;
}

// The descriptors of this process and of n1 but the client's pipes, which
// its nodes pool as they see fit: a socket pair each on n1 (one end here,
// the other in n1), a socket each on n2.
int HaulNodes::nodeDescriptors()
{
    return kratest::countOpenFds() + n1->descriptors() - 2 * int(n1Node->connectedPipes()) -
           int(n2Node->connectedPipes());
}

std::string HaulNodes::settle()
{
    std::string left;
    kratest::within(5000, [&] { return (left = leftOver()).empty(); });
    return left;
}

} // namespace kraopcommontest
