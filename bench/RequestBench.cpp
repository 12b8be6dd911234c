// The request layer's round trip: a synchronous command with flags 4 to
// "system", answered at once by a fake director on a socket pair (latency
// percentiles and requests per second), 64 asynchronous requests in flight,
// and four threads sharing one proxy. Beside them, the same packet through a
// bare synchronous connection (post + waitForMsg), and the same bytes
// bounced over a socket pair as the floor.
#include "common/FileDescriptors.h"
#include "lib/TestHWNode.h"

#include "connection/KRASyncConnection.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kralibtest::DirectorAnswer;
using kralibtest::TestHWNode;

namespace {

using Clock = std::chrono::steady_clock;

// One node with its director for the whole run; the answer is scripted once.
TestHWNode* sharedNode()
{
    static TestHWNode* node = [] {
        TestHWNode* made = new TestHWNode("");
        made->script().set("", "ping", DirectorAnswer::reply("data{system{ok}}"));
        return made;
    }();
    return node;
}

int ping(KRARequest& request)
{
    KRAMessageIteratorPtr it(request.beginCommand("ping", 4));
    return request.endCommand();
}

void percentiles(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    // Averaged over the threads of a multi-threaded run, not summed.
    state.counters["p50_us"] =
        benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] =
        benchmark::Counter(micros[std::min(micros.size() - 1, micros.size() * 99 / 100)],
                           benchmark::Counter::kAvgThreads);
}

void BM_RequestSync(benchmark::State& state)
{
    // One proxy shared by every thread of the run.
    static KRARequest* request = new KRARequest(sharedNode(), "system");
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        if (ping(*request) != 0)
            abort();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    state.counters["req/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    percentiles(state, micros);
}

// Counts finished requests; the benchmark waits for a whole batch.
class BatchHandler : public KRARequestHandler {
public:
    BatchHandler(std::mutex& lock, std::condition_variable& done, int& left)
        : m_lock(lock), m_done(done), m_left(left)
    {}
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override { ::abort(); }
    void handleFinish() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (--m_left == 0)
                m_done.notify_all();
        }
        KRARequestHandler::handleFinish();
    }

private:
    std::mutex& m_lock;
    std::condition_variable& m_done;
    int& m_left;
};

void BM_RequestAsync64(benchmark::State& state)
{
    KRARequest request(sharedNode(), "system");
    std::mutex lock;
    std::condition_variable done;
    int left = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(lock);
            left = 64;
        }
        for (int i = 0; i < 64; ++i) {
            request.getTmpRequestContext()->handler = new BatchHandler(lock, done, left);
            if (ping(request) != 0)
                abort();
        }
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [&] { return left == 0; });
    }
    state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations() * 64),
                                                 benchmark::Counter::kIsRate);
}

// The packet the request layer sends, built once.
KRAMessage* requestPacket()
{
    KRARequest request(nullptr, "system");
    KRAMessageIteratorPtr it(request.beginCommand("ping", 4));
    KRATmpRequestContext* options = request.getTmpRequestContext();
    KRAMessage* packet = options->packet;
    options->packet = nullptr;
    packet->setProgress(1);
    return packet;
}

void BM_BareConnection(benchmark::State& state)
{
    std::unique_ptr<KRASyncConnection> connection(sharedNode()->getSyncConnection(false));
    KRAMessage* packet = requestPacket();
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        KRATaskId id;
        KRAMessage* copy = packet->copy(false);
        if (connection->post(copy, id) != 0)
            abort();
        KRAMessage* reply = connection->waitForMsg(id);
        if (!reply)
            abort();
        reply->destroy();
        connection->forgetMsg(id, -10);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    packet->destroy();
    state.counters["req/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    percentiles(state, micros);
}

// Every byte out, through the library's whole-write; a benchmark cannot go on without.
void writeAll(int fd, const std::string& bytes)
{
    if (Write(fd, bytes.data(), int(bytes.size())) != int(bytes.size()))
        abort();
}

bool readAll(int fd, std::string& buffer)
{
    size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = read(fd, &buffer[got], buffer.size() - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// The floor: the request's bytes there and back over a socket pair.
void BM_RawPingPong(benchmark::State& state)
{
    KRAMessage* packet = requestPacket();
    packet->setID("0123456789abcdefc0123456t01234567");
    char* raw = nullptr;
    int length = 0;
    if (packet->decode(&raw, &length) != 0)
        abort();
    const std::string bytes(raw, size_t(length));
    free(raw);
    packet->destroy();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        abort();
    std::thread echo([&]() {
        std::string buffer(bytes.size(), '\0');
        while (readAll(ends[1], buffer))
            writeAll(ends[1], buffer);
    });
    std::string back(bytes.size(), '\0');
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        Clock::time_point begin = Clock::now();
        writeAll(ends[0], bytes);
        if (!readAll(ends[0], back))
            abort();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    state.counters["req/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    percentiles(state, micros);
    shutdown(ends[0], SHUT_RDWR);
    echo.join();
    close(ends[0]);
    close(ends[1]);
}

} // namespace

BENCHMARK(BM_RequestSync)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RequestSync)->Threads(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RequestAsync64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
