// The bytes of a haul through a haul operator: the test operator toyhaul
// runs its "send" stage (the seeded pattern in 64 KiB blocks through the
// stream handle that connect_internal attached) beside a plain write()
// loop of the same pattern on a socket pair. A reader thread drains the far
// end and checksums it on both sides. Between processes: a writer process,
// the relay program of the links and a UNIX socket to a reader process (the
// path a user would build by hand), and a socket pair between a writer and
// a reader process (the floor). Where the test support is built, the same
// bytes also go from n1 to n2 through the toy operators, across two
// directors linked as the two-node tests link them: the toy serializer's
// "send" stage on n1, the toy deserializer's "receive" stage on n2.
#include "BenchSupport.h"

#include "common/AgentPaths.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRAEventLoop.h"
#include "lib/TreeBuilder.h"
#include "opcommon/support/StreamStandIn.h"
#include "opcommon/support/ToyHaul.h"
#include "runtime/support/FuncOperator.h"
#include "support/TemporaryAgentRoot.h"
#ifdef KRA_BENCH_TWO_NODES
#include "lib/TmpRoot.h"
#include "opcommon/support/HaulNodes.h"
#endif

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using kralibtest::TreeBuilder;
using namespace kraopcommontest;

constexpr long long kBlock = 65536;

// Reads fd to its end; the checksum of what came.
class Drain {
public:
    explicit Drain(int fd)
        : m_thread([this, fd] {
              std::vector<uint8_t> block(kBlock);
              ssize_t n;
              while ((n = read(fd, block.data(), block.size())) > 0) {
                  m_sum = toyChecksum(m_sum, block.data(), size_t(n));
                  m_size += n;
              }
          })
    {}
    uint64_t finish()
    {
        m_thread.join();
        return m_sum;
    }
    long long size() const { return m_size; }

private:
    uint64_t m_sum = kToyChecksumStart;
    long long m_size = 0;
    std::thread m_thread;
};

// toyhaul in this process, its replies counted and dropped.
struct HaulOperator {
    HaulOperator()
    {
        KRAEventLoop* loop = new KRAEventLoop("haul_operator_bench");
        op.setLoop(loop);
        loop->destroy();
        op.initAccesser(new kratest::RecordingAccesser(&op, false));
        op.init();
    }
    void send(const std::string& commands)
    {
        KRAMessage* message = TreeBuilder::packet("data/" + std::string(kToyHaul) + "/" + commands);
        message->setOrigin("krclient1");
        message->setTimeoutLimit(DRAHaulControlOperator::kHeavyTimeout);
        op.process(message);
    }
    // The send stage of a new haul through a freshly attached stream; the
    // checksum the reader saw.
    uint64_t haul(long long size, benchmark::State* state)
    {
        if (state)
            state->PauseTiming();
        send("create");
        send("init{param/value=v,target{address=n2,serializer_id=" + std::string(kToyPeer) +
             ",index=3}}");
        StreamStandIn stream("krclient1");
        send("connect_internal");
        stream.served();
        Drain drain(stream.clientEnd());
        if (state)
            state->ResumeTiming();
        send("do_stage{name=send,size=" + std::to_string(size) + ",handle/value=krclient1}");
        uint64_t sum = drain.finish();
        if (state)
            state->PauseTiming();
        send("finish");
        if (state)
            state->ResumeTiming();
        if (drain.size() != size)
            abort();
        return sum;
    }
    ToyHaulOperator op;
};

// The same pattern written by hand.
uint64_t plainWrite(long long size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        abort();
    Drain drain(pair[1]);
    std::vector<uint8_t> block(kBlock);
    for (long long sent = 0; sent < size; sent += kBlock) {
        long long length = std::min(kBlock, size - sent);
        toyFill(block.data(), uint64_t(sent), size_t(length));
        if (!krabench::writeAll(pair[0], reinterpret_cast<char*>(block.data()), size_t(length)))
            abort();
    }
    close(pair[0]);
    uint64_t sum = drain.finish();
    close(pair[1]);
    return sum;
}

// ---- the hand-written path and the floor between processes
// Each row's processes: a writer of the pattern, a reader that checksums
// what arrives and tells the sum on a pipe. The hand-written path puts the
// relay program (the links' stand-in for ssh) and a UNIX socket between
// them; the floor is a socket pair.
struct Ends {
    int in = -1;       // the writer writes here
    int out = -1;      // the reader reads here (or accepts here, listening)
    bool accept = false;
    long long size = 0;
    int result = -1;   // the reader's sum goes here
};

int writePattern(void* context)
{
    auto* ends = static_cast<Ends*>(context);
    std::vector<uint8_t> block(kBlock);
    for (long long sent = 0; sent < ends->size; sent += kBlock) {
        long long length = std::min(kBlock, ends->size - sent);
        toyFill(block.data(), uint64_t(sent), size_t(length));
        if (!krabench::writeAll(ends->in, reinterpret_cast<char*>(block.data()), size_t(length)))
            _exit(1);
    }
    _exit(0);
}

int readPattern(void* context)
{
    auto* ends = static_cast<Ends*>(context);
    int fd = ends->accept ? accept4(ends->out, nullptr, nullptr, SOCK_CLOEXEC) : ends->out;
    std::vector<uint8_t> block(kBlock);
    uint64_t sum = kToyChecksumStart;
    ssize_t n;
    while ((n = read(fd, block.data(), block.size())) > 0)
        sum = toyChecksum(sum, block.data(), size_t(n));
    _exit(krabench::writeAll(ends->result, reinterpret_cast<char*>(&sum), sizeof(sum)) ? 0 : 1);
}

struct RelayExec {
    const char* argv[2] = {KRA_TEST_RELAY, nullptr};
    std::string socket;
    const char* envp[2] = {nullptr, nullptr};
};

int execRelay(void* context)
{
    auto* relay = static_cast<RelayExec*>(context);
    execve(relay->argv[0], const_cast<char* const*>(relay->argv),
           const_cast<char* const*>(relay->envp));
    return -1;
}

pid_t startChild(int (*action)(void*), void* context, int in, int out, std::vector<int> close)
{
    KRAChildRequest request;
    request.action = action;
    request.context = context;
    request.stdio[0] = in;
    request.stdio[1] = out;
    request.stdio[2] = KRAChildRequest::kInherit;
    request.closeInChild = std::move(close);
    request.awaitExec = false;
    int execError = 0;
    return KRAChildLauncher::start(request, &execError);
}

// The reader's sum; the children are waited for.
uint64_t collect(int result, std::initializer_list<pid_t> children)
{
    uint64_t sum = 0;
    if (!krabench::readAll(result, reinterpret_cast<char*>(&sum), sizeof(sum)))
        abort();
    for (pid_t child : children) {
        int status = 0;
        KRAChildLauncher::wait(child, -1, &status);
    }
    return sum;
}

// writer -> pipe -> relay -> UNIX socket -> reader.
uint64_t relayPath(long long size)
{
    static const std::string path = std::string(getAgentVarPath("")) + "/haul_relay.sock";
    static int listening = [] {
        unlink(path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fd, 4) != 0)
            abort();
        return fd;
    }();
    int toRelay[2], result[2];
    if (pipe2(toRelay, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0)
        abort();
    Ends ends;
    ends.in = toRelay[1];
    ends.out = listening;
    ends.accept = true;
    ends.size = size;
    ends.result = result[1];
    pid_t reader = startChild(&readPattern, &ends, KRAChildRequest::kDevNull,
                              KRAChildRequest::kDevNull, {toRelay[0], toRelay[1], result[0]});
    RelayExec relay;
    relay.socket = "KRA_RELAY_SOCKET=" + path;
    relay.envp[0] = relay.socket.c_str();
    pid_t relayPid = startChild(&execRelay, &relay, toRelay[0], KRAChildRequest::kDevNull,
                                {toRelay[1], result[0], result[1]});
    pid_t writer = startChild(&writePattern, &ends, KRAChildRequest::kDevNull,
                              KRAChildRequest::kDevNull, {toRelay[0], result[0], result[1]});
    close(toRelay[0]);
    close(toRelay[1]);
    close(result[1]);
    uint64_t sum = collect(result[0], {writer, relayPid, reader});
    close(result[0]);
    return sum;
}

// writer -> socket pair -> reader.
uint64_t socketPairPath(long long size)
{
    int pair[2], result[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
        pipe2(result, O_CLOEXEC) != 0)
        abort();
    Ends ends;
    ends.in = pair[0];
    ends.out = pair[1];
    ends.size = size;
    ends.result = result[1];
    pid_t reader = startChild(&readPattern, &ends, KRAChildRequest::kDevNull,
                              KRAChildRequest::kDevNull, {pair[0], result[0]});
    pid_t writer = startChild(&writePattern, &ends, KRAChildRequest::kDevNull,
                              KRAChildRequest::kDevNull, {pair[1], result[0], result[1]});
    close(pair[0]);
    close(pair[1]);
    close(result[1]);
    uint64_t sum = collect(result[0], {writer, reader});
    close(result[0]);
    return sum;
}
// ---- end of the hand-written path and the floor between processes

#ifdef KRA_BENCH_TWO_NODES
// ---- across two directors
// n1 (and n2 below it) live in a process of their own, made before this
// one asks for any agent path, since each node needs its own agent root
// and the two-node tests' fixture with it: it hauls the sizes asked on one
// pipe and tells on another the time of the send and receive stages alone,
// then the haul's answer ("<size> <checksum>" or "failed: ..."), length
// first.
struct TwoNodeHost {
    int ask[2] = {-1, -1};
    int told[2] = {-1, -1};
    pid_t pid = -1;
};

TwoNodeHost twoNodeHost;

int serveTwoNodeHauls(void* context)
{
    auto* host = static_cast<TwoNodeHost*>(context);
    _exit(kralibtest::runInTmpRoot([host](const std::string& root) {
        kratest::extraTestFactories() = {&serializerFactory, &deserializerFactory};
        HaulNodes linked(root);
        long long size = 0;
        while (krabench::readAll(host->ask[0], reinterpret_cast<char*>(&size), sizeof(size))) {
            linked.allowStarts(4);
            double stageSeconds = 0;
            std::string answer = linked.haul(size, &stageSeconds);
            uint32_t length = uint32_t(answer.size());
            int told = host->told[1];
            if (!krabench::writeAll(told, reinterpret_cast<char*>(&stageSeconds),
                                    sizeof(stageSeconds)) ||
                !krabench::writeAll(told, reinterpret_cast<char*>(&length), sizeof(length)) ||
                !krabench::writeAll(told, answer.data(), answer.size()))
                return;
        }
    }));
}

void startTwoNodeHost()
{
    if (pipe2(twoNodeHost.ask, O_CLOEXEC) != 0 || pipe2(twoNodeHost.told, O_CLOEXEC) != 0)
        abort();
    twoNodeHost.pid =
        startChild(&serveTwoNodeHauls, &twoNodeHost, KRAChildRequest::kDevNull,
                   KRAChildRequest::kInherit, {twoNodeHost.ask[1], twoNodeHost.told[0]});
    close(twoNodeHost.ask[0]);
    close(twoNodeHost.told[1]);
    if (twoNodeHost.pid < 0)
        abort();
}

void endTwoNodeHost()
{
    close(twoNodeHost.ask[1]);
    close(twoNodeHost.told[0]);
    int status = 0;
    KRAChildLauncher::wait(twoNodeHost.pid, -1, &status);
}

// The last two-node haul that did not deliver its bytes whole: the row
// is skipped with it (the other rows still run); empty while all did.
std::string twoNodeFault;

// One haul of size bytes from n1 to n2; the checksum n2's deserializer
// saw, or 0 with twoNodeFault set when not all bytes came. stageSeconds,
// when given, gets the time of the two stages alone.
uint64_t twoNodeHaul(long long size, double* stageSeconds = nullptr)
{
    uint32_t length = 0;
    double stages = 0;
    int told = twoNodeHost.told[0];
    if (!krabench::writeAll(twoNodeHost.ask[1], reinterpret_cast<char*>(&size), sizeof(size)) ||
        !krabench::readAll(told, reinterpret_cast<char*>(&stages), sizeof(stages)) ||
        !krabench::readAll(told, reinterpret_cast<char*>(&length), sizeof(length)))
        abort();
    std::string answer(length, '\0');
    if (!krabench::readAll(told, answer.data(), length))
        abort();
    const std::string sizeText = std::to_string(size) + " ";
    if (answer.compare(0, sizeText.size(), sizeText) != 0) {
        twoNodeFault = "two-node haul of " + std::to_string(size) + " bytes: " + answer;
        return 0;
    }
    if (stageSeconds)
        *stageSeconds = stages;
    return strtoull(answer.c_str() + sizeText.size(), nullptr, 16);
}
// ---- end of across two directors
#endif

HaulOperator& haulOperator()
{
    static HaulOperator* op = new HaulOperator();
    return *op;
}

void BM_HaulOperatorSendStage(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(haulOperator().haul(state.range(0), &state));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HaulOperatorSendStage)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandWrittenWriteLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plainWrite(state.range(0)));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandWrittenWriteLoop)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandWrittenRelayBetweenProcesses(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(relayPath(state.range(0)));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandWrittenRelayBetweenProcesses)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SocketPairBetweenProcesses(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(socketPairPath(state.range(0)));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SocketPairBetweenProcesses)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef KRA_BENCH_TWO_NODES
// The whole haul as the client sees it (create, init, connect with the
// link's start, both stages, finish); "stages" counts the bytes over the
// time of the send and receive stages alone, as the in-process row does.
void BM_HaulOperatorsAcrossTwoNodes(benchmark::State& state)
{
    double stageSeconds = 0;
    for (auto _ : state) {
        double each = 0;
        benchmark::DoNotOptimize(twoNodeHaul(state.range(0), &each));
        if (!twoNodeFault.empty()) {
            state.SkipWithError(twoNodeFault.c_str());
            break;
        }
        stageSeconds += each;
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    if (stageSeconds > 0)
        state.counters["stages"] = double(state.iterations() * state.range(0)) / stageSeconds;
}
BENCHMARK(BM_HaulOperatorsAcrossTwoNodes)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

bool sameWork()
{
    constexpr long long kSize = 3 * kBlock + 5;
    uint64_t byOperator = haulOperator().haul(kSize, nullptr);
    uint64_t byHand = plainWrite(kSize);
    uint64_t byRelay = relayPath(kSize);
    uint64_t byPair = socketPairPath(kSize);
#ifdef KRA_BENCH_TWO_NODES
    // A haul short of bytes skips its row, not the others.
    uint64_t byNodes = twoNodeHaul(kSize);
    if (!twoNodeFault.empty())
        byNodes = byHand;
#else
    uint64_t byNodes = byHand;
#endif
    if (byOperator != byHand || byRelay != byHand || byPair != byHand || byNodes != byHand)
        fprintf(stderr, "checksums differ: %llx %llx %llx %llx %llx\n",
                (unsigned long long)byOperator, (unsigned long long)byHand,
                (unsigned long long)byRelay, (unsigned long long)byPair,
                (unsigned long long)byNodes);
    return byOperator == byHand && byRelay == byHand && byPair == byHand && byNodes == byHand;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef KRA_BENCH_TWO_NODES
    startTwoNodeHost();
#endif
    kratest::useTemporaryAgentRoot("haul_operator_bench");
    int result = krabench::runComparison(argc, argv, sameWork);
#ifdef KRA_BENCH_TWO_NODES
    endTwoNodeHost();
#endif
    return result;
}
