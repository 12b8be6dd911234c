// The event loop against libevent's select backend on one load: 1000 watched
// pipes of which 1% are always readable, and 10^4 pending timers.
#include "connection/KRAEventLoop.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <event2/thread.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const int kDescriptors = 1000;
const int kActive = 10; // 1%
const int kTimers = 10000;

typedef std::chrono::steady_clock Clock;

// Spins for the benchmark's argument in microseconds before a wake-up (outside
// the timed part): with 0 the wake-up lands while the loop is still finishing
// its previous turn, with a pause it finds the loop asleep in select().
void settle(const benchmark::State& state)
{
    auto until = Clock::now() + std::chrono::microseconds(state.range(0));
    while (Clock::now() < until) {
    }
}

// 1000 pipes whose read ends sit below 1024 (select's limit) and whose write
// ends are moved above it. The first kActive hold a byte nobody reads.
class PipeSet {
public:
    PipeSet()
    {
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 4096 && limit.rlim_max >= 4096) {
            limit.rlim_cur = 4096;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int i = 0; i < kDescriptors; ++i) {
            int ends[2];
            if (pipe(ends) != 0)
                abort();
            int high = fcntl(ends[1], F_DUPFD_CLOEXEC, 1100);
            if (high < 0 || ends[0] >= FD_SETSIZE - 8)
                abort();
            close(ends[1]);
            readEnds.push_back(ends[0]);
            writeEnds.push_back(high);
            if (i < kActive && write(high, "x", 1) != 1)
                abort();
        }
    }
    ~PipeSet()
    {
        for (int fd : readEnds)
            close(fd);
        for (int fd : writeEnds)
            close(fd);
    }
    std::vector<int> readEnds, writeEnds;
};

// ---- this library ----

class CountingReader : public KRAIOHandler {
public:
    CountingReader(KRAEventLoop* loop, benchmark::State* state) : m_loop(loop), m_state(state) {}
    int readEvent(int) override
    {
        if (m_state && !m_state->KeepRunning())
            m_loop->stopLoop();
        return 0;
    }
    int writeEvent(int) override { return 0; }

private:
    KRAEventLoop* m_loop;
    benchmark::State* m_state;
};

class IdleTimer : public KRATimeoutHandler {
public:
    void timeoutEvent(long, unsigned int) override {}
};

class StampTimer : public KRATimeoutHandler {
public:
    void timeoutEvent(long, unsigned int) override
    {
        firedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    std::atomic<Clock::rep> firedAt{0};
};

struct KraLoad {
    KraLoad(PipeSet& pipes, benchmark::State* counter)
        : loop(new KRAEventLoop("bench")), timers(kTimers)
    {
        for (int i = 0; i < kDescriptors; ++i) {
            // The first active pipe counts iterations; the rest only get events.
            readers.emplace_back(loop, i == 0 ? counter : nullptr);
        }
        for (int i = 0; i < kDescriptors; ++i) {
            loop->addHandler(pipes.readEnds[i], &readers[i]);
            loop->addReader(pipes.readEnds[i]);
        }
        for (int i = 0; i < kTimers; ++i) {
            timers[i].set(1000 + i, 0);
            loop->addHandler(&timers[i]);
        }
    }
    ~KraLoad() { loop->destroy(); }
    KRAEventLoop* loop;
    std::vector<CountingReader> readers;
    std::vector<IdleTimer> timers;
};

void BM_KraLoopIterations(benchmark::State& state)
{
    PipeSet pipes;
    KraLoad load(pipes, &state);
    load.loop->loop();
    state.SetItemsProcessed(state.iterations());
}

void BM_KraCrossThreadWakeup(benchmark::State& state)
{
    PipeSet pipes;
    // Idle load: the loop sleeps in select() until the timer added here wakes it.
    for (int i = 0; i < kActive; ++i) {
        char byte;
        if (read(pipes.readEnds[i], &byte, 1) != 1)
            abort();
    }
    KraLoad load(pipes, nullptr);
    load.loop->startLoopThread();
    StampTimer wake;
    for (auto _ : state) {
        settle(state);
        wake.firedAt.store(0);
        wake.set(0, 0);
        auto start = Clock::now();
        load.loop->addHandler(&wake);
        Clock::rep fired;
        while ((fired = wake.firedAt.load(std::memory_order_acquire)) == 0) {
        }
        state.SetIterationTime(
            std::chrono::duration<double>(Clock::duration(fired) - start.time_since_epoch())
                .count());
    }
    load.loop->stopLoopThread();
}

// ---- libevent, select backend ----

event_base* newSelectBase()
{
    static bool threads = evthread_use_pthreads() == 0;
    (void)threads;
    event_config* config = event_config_new();
    for (const char* method : {"epoll", "poll", "devpoll", "kqueue", "evport"})
        event_config_avoid_method(config, method);
    event_base* base = event_base_new_with_config(config);
    event_config_free(config);
    if (!base || std::string(event_base_get_method(base)) != "select")
        abort();
    return base;
}

struct EventContext {
    event_base* base;
    benchmark::State* state;
};

void countingCallback(evutil_socket_t, short, void* arg)
{
    EventContext* context = static_cast<EventContext*>(arg);
    if (context->state && !context->state->KeepRunning())
        event_base_loopbreak(context->base);
}

void idleCallback(evutil_socket_t, short, void*)
{}

struct EventLoad {
    EventLoad(PipeSet& pipes, benchmark::State* counter) : base(newSelectBase())
    {
        context = {base, counter};
        for (int i = 0; i < kDescriptors; ++i) {
            event* ev = event_new(base, pipes.readEnds[i], EV_READ | EV_PERSIST,
                                  i == 0 ? countingCallback : idleCallback, &context);
            event_add(ev, nullptr);
            events.push_back(ev);
        }
        for (int i = 0; i < kTimers; ++i) {
            event* ev = evtimer_new(base, idleCallback, nullptr);
            timeval after = {1000 + i, 0};
            evtimer_add(ev, &after);
            events.push_back(ev);
        }
    }
    ~EventLoad()
    {
        for (event* ev : events)
            event_free(ev);
        event_base_free(base);
    }
    event_base* base;
    EventContext context;
    std::vector<event*> events;
};

void BM_LibeventSelectIterations(benchmark::State& state)
{
    PipeSet pipes;
    EventLoad load(pipes, &state);
    event_base_loop(load.base, 0);
    state.SetItemsProcessed(state.iterations());
}

void stampCallback(evutil_socket_t, short, void* arg)
{
    static_cast<std::atomic<Clock::rep>*>(arg)->store(Clock::now().time_since_epoch().count(),
                                                      std::memory_order_release);
}

void BM_LibeventSelectCrossThreadWakeup(benchmark::State& state)
{
    PipeSet pipes;
    for (int i = 0; i < kActive; ++i) {
        char byte;
        if (read(pipes.readEnds[i], &byte, 1) != 1)
            abort();
    }
    EventLoad load(pipes, nullptr);
    std::atomic<Clock::rep> firedAt{0};
    event* wake = event_new(load.base, -1, 0, stampCallback, &firedAt);
    std::thread runner([&] { event_base_loop(load.base, EVLOOP_NO_EXIT_ON_EMPTY); });
    for (auto _ : state) {
        settle(state);
        firedAt.store(0);
        auto start = Clock::now();
        event_active(wake, 0, 0);
        Clock::rep fired;
        while ((fired = firedAt.load(std::memory_order_acquire)) == 0) {
        }
        state.SetIterationTime(
            std::chrono::duration<double>(Clock::duration(fired) - start.time_since_epoch())
                .count());
    }
    event_base_loopbreak(load.base);
    runner.join();
    event_free(wake);
}

} // namespace

BENCHMARK(BM_KraLoopIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibeventSelectIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KraCrossThreadWakeup)
    ->Arg(0)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibeventSelectCrossThreadWakeup)
    ->Arg(0)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
