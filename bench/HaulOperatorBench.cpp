// The bytes of a haul through a haul operator: the test operator toyhaul
// runs its "send" stage (the seeded pattern in 64 KiB blocks through the
// stream handle that connect_internal attached) beside a plain write()
// loop of the same pattern on a socket pair (the floor). A reader thread
// drains the far end and checksums it on both sides.
#include "BenchSupport.h"

#include "common/AgentPaths.h"
#include "connection/KRAEventLoop.h"
#include "lib/TreeBuilder.h"
#include "opcommon/support/StreamStandIn.h"
#include "opcommon/support/ToyHaul.h"
#include "runtime/support/FuncOperator.h"
#include "support/TemporaryAgentRoot.h"

#include <sys/socket.h>
#include <unistd.h>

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
        for (long long i = 0; i < length; ++i)
            block[size_t(i)] = toyPattern(uint64_t(sent + i));
        if (!krabench::writeAll(pair[0], reinterpret_cast<char*>(block.data()), size_t(length)))
            abort();
    }
    close(pair[0]);
    uint64_t sum = drain.finish();
    close(pair[1]);
    return sum;
}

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

bool sameWork()
{
    constexpr long long kSize = 3 * kBlock + 5;
    uint64_t byOperator = haulOperator().haul(kSize, nullptr);
    uint64_t byHand = plainWrite(kSize);
    if (byOperator != byHand)
        fprintf(stderr, "checksums differ: %llx %llx\n", (unsigned long long)byOperator,
                (unsigned long long)byHand);
    return byOperator == byHand;
}

} // namespace

int main(int argc, char** argv)
{
    kratest::useTemporaryAgentRoot("haul_operator_bench");
    return krabench::runComparison(argc, argv, sameWork);
}
