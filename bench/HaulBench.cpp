// One haul stream in this process: 1 GiB in 64 KiB blocks from a writer
// thread to a reader thread through a DRAHandlePairLocal, side by side with
// the loop a user would write by hand (blocking read and write on a plain
// socketpair with the same blocks) and with the floor of the same bytes
// copied through a 64 KiB buffer in memory.
#include "lib/haul/DRAHandle.h"
#include "lib/haul/DRAHandlePairLocal.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const uint64_t kTotal = 1ull << 30;
const unsigned int kBlock = 64 << 10;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "haul_local: %s\n", what);
    abort();
}

// What the writer offers next: a block, or the rest when less is left.
unsigned int chunk(uint64_t sent)
{
    return kTotal - sent < kBlock ? static_cast<unsigned int>(kTotal - sent) : kBlock;
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_HandlePairLocal(benchmark::State& state)
{
    for (auto _ : state) {
        DRAHandlePairLocal* pair = new DRAHandlePairLocal;
        if (pair->create() != 0)
            fail("no socket pair");
        DRAHandle* src = pair->getSrc();
        DRAHandle* dst = pair->getDst();
        pair->destroy();
        std::thread writer([src] {
            std::vector<char> block(kBlock, 'h');
            for (uint64_t sent = 0; sent < kTotal;) {
                unsigned int done = 0;
                if (src->blockedWrite(block.data(), chunk(sent), &done) != 0)
                    fail("a write failed");
                sent += done;
            }
            src->closeHandle();
        });
        std::vector<char> block(kBlock);
        uint64_t received = 0;
        for (;;) {
            unsigned int done = 0;
            if (dst->blockedRead(block.data(), kBlock, &done) != 0)
                fail("a read failed");
            if (done == 0)
                break;
            received += done;
        }
        writer.join();
        if (received != kTotal)
            fail("bytes were lost");
        src->destroy();
        dst->destroy();
    }
    report(state);
}

void BM_PlainSocketpair(benchmark::State& state)
{
    for (auto _ : state) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            fail("no socket pair");
        std::thread writer([fd = ends[0]] {
            std::vector<char> block(kBlock, 'h');
            for (uint64_t sent = 0; sent < kTotal;) {
                ssize_t n = send(fd, block.data(), chunk(sent), MSG_NOSIGNAL);
                if (n < 0)
                    fail("a write failed");
                sent += static_cast<uint64_t>(n);
            }
            shutdown(fd, SHUT_WR);
        });
        std::vector<char> block(kBlock);
        uint64_t received = 0;
        for (;;) {
            ssize_t n = read(ends[1], block.data(), kBlock);
            if (n < 0)
                fail("a read failed");
            if (n == 0)
                break;
            received += static_cast<uint64_t>(n);
        }
        writer.join();
        close(ends[0]);
        close(ends[1]);
        if (received != kTotal)
            fail("bytes were lost");
    }
    report(state);
}

void BM_MemoryCopyFloor(benchmark::State& state)
{
    std::vector<char> source(kBlock, 'h');
    std::vector<char> block(kBlock);
    for (auto _ : state) {
        for (uint64_t copied = 0; copied < kTotal; copied += kBlock) {
            memcpy(block.data(), source.data(), kBlock);
            benchmark::DoNotOptimize(block.data());
            benchmark::ClobberMemory();
        }
    }
    report(state);
}

} // namespace

BENCHMARK(BM_HandlePairLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSocketpair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryCopyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
