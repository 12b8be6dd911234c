// The cost of the last error text on a path that fails: one setErrorMessage
// with a typical refusal text, getErrorMessage of an unchanged text, the two
// in turn, each alone and from several threads at once (the threads share
// one lock).

#include "common/ErrorMessage.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

void BM_SetErrorMessage(benchmark::State& state)
{
    size_t queued = 0;
    for (auto _ : state) {
        setErrorMessage("pipe out queue full: %zu bytes waiting, %zu more would pass the limit "
                        "of %zu",
                        queued++, size_t(4224), size_t(64) << 20);
    }
}
BENCHMARK(BM_SetErrorMessage)->ThreadRange(1, 8)->UseRealTime();

void BM_GetErrorMessage(benchmark::State& state)
{
    if (state.thread_index() == 0)
        setErrorMessage("can't open '%s' : %s", "/etc/sysconfig/kr", "No such file or directory");
    for (auto _ : state)
        benchmark::DoNotOptimize(getErrorMessage());
}
BENCHMARK(BM_GetErrorMessage)->ThreadRange(1, 8)->UseRealTime();

// A failure as its caller sees it: the text set, then read once.
void BM_SetThenGetErrorMessage(benchmark::State& state)
{
    int code = 0;
    for (auto _ : state) {
        setErrorMessage("can't open '%s' : %s (%d)", "/etc/sysconfig/kr", "No such file", ++code);
        benchmark::DoNotOptimize(getErrorMessage());
    }
}
BENCHMARK(BM_SetThenGetErrorMessage)->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
