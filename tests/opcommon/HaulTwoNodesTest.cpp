// A haul from end to end across two nodes: a client drives the toy
// serializer on n1 and the toy deserializer on n2 through the haul control,
// and n1's serializer joins its peer over n1's link to n2 (the relay standing
// in for ssh), so the bytes cross both directors' stream hand-over.
#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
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
#include "opcommon/support/ToyHaul.h"
#include "runtime/KRAAccesserOnce.h"
#include "runtime/KRAAccesserPool.h"
#include "runtime/KRAAccesserRemote.h"
#include "runtime/KRAOpFactory.h"
#include "runtime/support/DirectorTestSupport.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "runtime/support/TwoNodes.h"
#include "runtime/support/TwoNodesSshd.h"
#include "support/TestSupport.h"
#include "sys/support/SysRoot.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kraopcommontest::kToyHaul;
using kraopcommontest::kToyPeer;
using kraopcommontest::ToyParams;

namespace {

constexpr long long kHaulBytes = 4ll << 20;
// The client's request time-out: a haul that hangs fails within it.
constexpr unsigned kRequestTimeout = 10;

// A toy operator in a pool of two processes, one of them heavy.
class NodePoolFactory : public KRAOpFactory {
public:
    explicit NodePoolFactory(const char* id) : KRAOpFactory(id), m_id(id) {}
    KRAOperator* newOperator() override
    {
        return new kraopcommontest::ToyHaulOperator(m_id, switches);
    }
    kraopcommontest::ToySwitches switches;
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        return new KRAAccesserPool(owner, this, 2, 0, 1);
    }

private:
    const char* m_id;
};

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
            std::unique_ptr<KRAMessageIterator> it(beginStage(name));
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

// One haul of bytes: the serializer proxy on n1, the deserializer's on n2;
// run connects them and runs send and receive at once.
class ToyHaulControl : public DRAHaulControl {
public:
    ToyHaulControl(KRANodeGeneric* n1, KRANodeGeneric* n2, long long bytes)
        : m_n1(n1), m_n2(n2), m_bytes(bytes)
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
        int received = -1;
        std::thread receiver(
            [&] { received = deserializer->stage("receive", dst.get(), 0, &gotSize, &checksum); });
        long long sentSize = 0;
        std::string unused;
        int sent = serializer->stage("send", src.get(), m_bytes, &sentSize, &unused);
        receiver.join();
        return sent == 0 && received == 0 && sentSize == m_bytes ? 0 : -1;
    }

    long long gotSize = 0;
    std::string checksum;

private:
    KRANodeGeneric* m_n1;
    KRANodeGeneric* m_n2;
    long long m_bytes;
};

// The checksum the deserializer answers for the pattern of size bytes.
std::string expectedChecksum(long long size)
{
    uint64_t sum = kraopcommontest::kToyChecksumStart;
    std::vector<uint8_t> block(64 * 1024);
    for (long long at = 0; at < size; at += 64 * 1024) {
        size_t length = size_t(std::min<long long>(64 * 1024, size - at));
        kraopcommontest::toyFill(block.data(), uint64_t(at), length);
        sum = kraopcommontest::toyChecksum(sum, block.data(), length);
    }
    char text[32];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(sum));
    return text;
}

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

// n2 in its own process, n1 in the test's child with the relay as its ssh;
// the client's node on n1 is a client accesser on a socket pair, on n2 a
// client of its kracon.sock. The toy operators are in both vocabularies.
struct HaulNodes {
    // Through the relay as ssh, or (realSsh) through the real ssh and a test
    // sshd; skipReason tells why the latter could not be set up.
    explicit HaulNodes(const std::string& root, bool realSsh = false)
        : node(root), n1((prepare(realSsh), "data"))
    {
        n1Node = new ClientNode("localhost", [this] { return n1Client(); });
        // n2's address is what n1's director opens its link to.
        n2Node = new ClientNode(realSsh ? "127.0.0.1" : "far",
                                [this] { return connectTo(nodes.n2Socket()); });
    }
    ~HaulNodes()
    {
        n1Node->destroy();
        n2Node->destroy();
    }
    void prepare(bool realSsh)
    {
        EXPECT_TRUE(nodes.prepareFirstNode(node));
        // The link is served on n2 by a connection process, which hands its
        // stream over.
        if (realSsh)
            skipReason = sshd.start(node, nodes.n2PipeSocket());
        else
            nodes.relayToConnectionAsSsh();
        // The clients' directories below the Service VE's root, where the
        // link's connection process listens for the serializer's end of the
        // stream. The director learns that root only when it opens its first
        // link, after the serializer's process was forked: set it first, as
        // an agent that knows its Service VE from the start has it.
        ConfigSveRoot = node.veRoot(1);
        std::filesystem::create_directories(ConfigSveRoot + getAgentVarPath("tmp"));
    }
    int n1Client()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return -1;
        std::string name = "hauler" + std::to_string(++clients);
        n1.runOnLoop([&] {
            n1.director().addClient(name, new KRAAccesserOnce(ends[1], &n1.director(), 0));
        });
        return ends[0];
    }
    // One haul of bytes; its size and checksum, or "failed".
    std::string haul(long long bytes = kHaulBytes)
    {
        ToyHaulControl control(n1Node, n2Node, bytes);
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
        return std::to_string(control.gotSize) + " " + control.checksum;
    }

    // Busy processes of n1's serializer pool.
    unsigned busy()
    {
        unsigned count = 0;
        n1.runOnLoop([&] {
            auto* pool = dynamic_cast<KRAAccesserPool*>(n1.director().findAccesser(kToyHaul));
            count = pool ? unsigned(pool->getBusyCount()) : 99u;
        });
        return count;
    }

    // What a haul may leave behind, "" when nothing: busy toy operators on
    // either node; n1's links (each with its connection process) and n2's
    // clients beyond the test's own (a link's client has a connection
    // process there); a link's relay or a zombie among the children of this
    // process or of n2; descriptors beyond those of the nodes at rest (as
    // the first settled haul left them).
    std::string leftOver()
    {
        std::string left;
        size_t links = 0;
        n1.runOnLoop([&] {
            for (const auto& named : n1.director().getAccessers())
                links += dynamic_cast<KRAAccesserRemote*>(named.second) ? 1 : 0;
        });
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
        for (pid_t parent : {getpid(), nodes.n2Pid()}) {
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
    // This process's descriptors but the client's pipes, which its nodes
    // pool as they see fit: a socket pair each on n1 (both ends are here),
    // a socket each on n2.
    int nodeDescriptors()
    {
        return kratest::countOpenFds() - 2 * int(n1Node->connectedPipes()) -
               int(n2Node->connectedPipes());
    }
    // Whether pid runs the links' ssh (the relay, or the real one).
    static bool linkProgram(pid_t pid)
    {
        std::ifstream line("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command;
        std::getline(line, command, '\0');
        auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
        return name(command) == name(KRASshAddress::sshPath);
    }
    // Waits for a haul's leftovers to go; what stayed.
    std::string settle()
    {
        std::string left;
        kratest::within(5000, [&] { return (left = leftOver()).empty(); });
        return left;
    }

    kratest::TwoNodes nodes; // first: n2 sets its own agent paths
    kratest::TwoNodesSshd sshd;
    std::string skipReason;
    krasystest::SysRoot node;
    kratest::TestDirector n1;
    ClientNode* n1Node = nullptr;
    ClientNode* n2Node = nullptr;
    int clients = 0;
    int restingFds = -1; // counted when the first haul settled
};

class HaulTwoNodes : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kratest::extraTestFactories() = {&serializerFactory, &deserializerFactory};
    }
};

} // namespace

TEST_F(HaulTwoNodes, APeerKilledMidHaulFailsItAndTheNextHaulSucceeds)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        deserializerFactory.switches.dieAfter = 1 << 20;
        deserializerFactory.switches.deathMarker = root + "/died";
        const int before = kratest::countOpenFds();
        {
            HaulNodes linked(root); // n2's first deserializer dies after 1 MiB
            deserializerFactory.switches = kraopcommontest::ToySwitches();
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ("failed", linked.haul().substr(0, 6));
            EXPECT_TRUE(std::filesystem::exists(root + "/died")); // it was the kill
            EXPECT_LT(std::chrono::steady_clock::now() - started,
                      std::chrono::seconds(kRequestTimeout));
            EXPECT_EQ("", linked.settle());
            EXPECT_EQ(std::to_string(kHaulBytes) + " " + expectedChecksum(kHaulBytes),
                      linked.haul());
            EXPECT_EQ("", linked.settle());
        }
        EXPECT_EQ(before, kratest::countOpenFds());
    }));
}

TEST_F(HaulTwoNodes, APeerWithoutItsStreamSocketFailsTheConnect)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        const int before = kratest::countOpenFds();
        {
            HaulNodes linked(root);
            // n2's clients' directories become a file: no stream socket of
            // the link's client can be made there, so connect_internal finds
            // none.
            const std::filesystem::path clients =
                std::filesystem::path(linked.nodes.n2Socket()).replace_filename("tmp");
            std::filesystem::remove_all(clients);
            { std::ofstream blocker(clients); }
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ("failed: Connect failed : Connect failed : ", linked.haul());
            EXPECT_LT(std::chrono::steady_clock::now() - started,
                      std::chrono::seconds(kRequestTimeout));
            EXPECT_EQ("", linked.settle());
            std::filesystem::remove(clients);
            std::filesystem::create_directories(clients);
            EXPECT_EQ(std::to_string(kHaulBytes) + " " + expectedChecksum(kHaulBytes),
                      linked.haul());
            EXPECT_EQ("", linked.settle());
        }
        EXPECT_EQ(before, kratest::countOpenFds());
    }));
}

TEST_F(HaulTwoNodes, FourMiBArriveTwiceThroughTheRelay)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        const int before = kratest::countOpenFds();
        {
            HaulNodes linked(root);
            const std::string expected =
                std::to_string(kHaulBytes) + " " + expectedChecksum(kHaulBytes);
            for (int haul = 0; haul < 2; ++haul) {
                SCOPED_TRACE(haul);
                EXPECT_EQ(expected, linked.haul());
                // finish gave both processes back to their pools, and the
                // link ended with its connection processes.
                EXPECT_EQ("", linked.settle());
            }
        }
        EXPECT_EQ(before, kratest::countOpenFds());
    }));
}

// The real ssh moves the toy's bytes at about a MiB a second here: one MiB
// keeps the case short.
TEST_F(HaulTwoNodes, OneMiBArrivesThroughTheRealSsh)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([](const std::string& root) {
        kratest::testVocabulary();
        HaulNodes linked(root, true);
        if (!linked.skipReason.empty()) {
            fprintf(stderr, "skipped: %s\n", linked.skipReason.c_str());
            return;
        }
        EXPECT_EQ(std::to_string(1 << 20) + " " + expectedChecksum(1 << 20), linked.haul(1 << 20));
        EXPECT_EQ("", linked.settle());
    }));
}
