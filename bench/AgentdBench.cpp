// Rows of kra_runtime_bench for the whole road through the example daemon
// (kra_agentd a child on a temporary root): a client of the client library
// on kracon.sock, the operation director, an idle process of the pooled
// test operator, and back; ping, which the director answers alone; and
// 1000 or 5000 raw clients with 10 echo requests each in flight together.
// The floor, the raw two-hop ping-pong, and the hand-written relay are the
// rows BM_Floor_RawTwoHop and BM_HandWritten_PipeRelay of this program.
#include "e2e/AgentFixture.h"

#include "msg/KRAMessage.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace krabench_agentd {
namespace {

using kratest_e2e::Agent;
using kratest_e2e::AgentOptions;
using kratest_e2e::Client;
using kratest_e2e::request;

// The daemon of the rows, started once: the pool's queue holds every
// request of the largest row.
Agent& daemon()
{
    static std::unique_ptr<Agent> agent;
    if (!agent) {
        kratest::raiseDescriptorLimit(2 * 5000 + 256);
        AgentOptions options;
        options.director = "client{queue=1000},default_pool{pool=4,queue=50000}";
        agent.reset(new Agent(options));
    }
    return *agent;
}

void percentiles(benchmark::State& state, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// One request after the other from one client of the client library.
void roundTrips(benchmark::State& state, const std::string& target, const std::string& body,
                const std::string& answer)
{
    if (!daemon().ready()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    Client client(daemon());
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (client.call(request(target, body)) != answer) {
            state.SkipWithError("no answer");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - start)
                             .count());
    }
    percentiles(state, micros);
    state.SetItemsProcessed(static_cast<int64_t>(micros.size()));
}

void BM_Agentd_EchoRoundTrip(benchmark::State& state)
{
    roundTrips(state, kratest_e2e::kPlugOp, "progm/ping=x", "data{progm{value=x,ok}}");
}

void BM_Agentd_Ping(benchmark::State& state)
{
    roundTrips(state, "", "ping", "data{system{ok}}");
}

// state.range(0) clients at once, 10 echo requests each in flight.
void BM_Agentd_Clients(benchmark::State& state)
{
    constexpr int kPerClient = 10;
    const int clients = static_cast<int>(state.range(0));
    if (!daemon().ready() || !kratest::raiseDescriptorLimit(clients + 256)) {
        state.SkipWithError("no daemon, or the descriptor limit is too low");
        return;
    }
    std::vector<double> micros;
    int answers = 0;
    int ok = 0;
    for (auto _ : state) {
        kratest_e2e::Burst got;
        bool written = kratest_e2e::burst(
            daemon().varPath("kracon.sock"), clients,
            [](int) {
                std::vector<KRAMessage*> requests;
                for (int k = 0; k < kPerClient; ++k) {
                    KRAMessage* echo = request(kratest_e2e::kPlugOp, "progm/ping=x");
                    echo->setID("e" + std::to_string(k));
                    requests.push_back(echo);
                }
                return requests;
            },
            120, &got);
        state.SetIterationTime(got.seconds);
        if (!written) {
            state.SkipWithError("a client could not connect or write");
            return;
        }
        for (const auto& finals : got.finals)
            for (const auto& each : finals) {
                answers += static_cast<int>(each.second.size());
                ok += static_cast<int>(
                    std::count(each.second.begin(), each.second.end(), "data{progm{value=x,ok}}"));
            }
        micros.insert(micros.end(), got.micros.begin(), got.micros.end());
    }
    percentiles(state, micros);
    state.counters["answers"] = answers;
    state.counters["ok"] = ok;
    state.SetItemsProcessed(answers);
}

BENCHMARK(BM_Agentd_EchoRoundTrip)->UseRealTime();
BENCHMARK(BM_Agentd_Ping)->UseRealTime();
BENCHMARK(BM_Agentd_Clients)->Arg(1000)->Arg(5000)->UseManualTime()->Iterations(1);

} // namespace
} // namespace krabench_agentd
