// The event loop against libevent on the same loads, each back end against
// its libevent twin (epoll, select): a turn with 1000 watched pipes of which
// 1% are always readable and 10^4 pending timers; a cross-thread wake-up; one
// client's echo round trip with 9 or 999 idle clients connected; and 5000
// clients served one message each.
#include "connection/KRAEventLoop.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <event2/thread.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kDescriptors = 1000;
const int kActive = 10; // 1%
const int kTimers = 10000;

typedef std::chrono::steady_clock Clock;

// The benchmark argument that picks the back end: 0 epoll, 1 select.
KRAEventLoop::Backend backendOf(int64_t arg)
{
    return arg == 0 ? KRAEventLoop::Backend::Epoll : KRAEventLoop::Backend::Select;
}
const char* methodOf(int64_t arg)
{
    return arg == 0 ? "epoll" : "select";
}

// Raises the soft descriptor limit towards wanted, up to the hard limit;
// false when the hard limit is lower.
bool raiseDescriptorLimit(rlim_t wanted)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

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
        raiseDescriptorLimit(4096);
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
    KraLoad(PipeSet& pipes, benchmark::State* counter,
            KRAEventLoop::Backend backend = KRAEventLoop::Backend::Epoll)
        : loop(new KRAEventLoop("bench", backend)), timers(kTimers)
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
    KraLoad load(pipes, &state, backendOf(state.range(0)));
    state.SetLabel(methodOf(state.range(0)));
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

// ---- libevent ----

// A libevent base that uses method (epoll or select) and nothing else.
event_base* newBase(const std::string& method)
{
    static bool threads = evthread_use_pthreads() == 0;
    (void)threads;
    event_config* config = event_config_new();
    for (const char* other : {"epoll", "select", "poll", "devpoll", "kqueue", "evport"}) {
        if (method != other)
            event_config_avoid_method(config, other);
    }
    event_base* base = event_base_new_with_config(config);
    event_config_free(config);
    if (!base || method != event_base_get_method(base))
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
    EventLoad(PipeSet& pipes, benchmark::State* counter, const char* method = "select")
        : base(newBase(method))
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

void BM_LibeventIterations(benchmark::State& state)
{
    PipeSet pipes;
    EventLoad load(pipes, &state, methodOf(state.range(0)));
    state.SetLabel(methodOf(state.range(0)));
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

// ---- clients: echo servers over socket pairs ----

const size_t kEchoBytes = 64;

// Socket pairs: the server ends are watched by the loop under test, the
// client ends are this thread's. With select() the client ends are moved
// above its limit, leaving the numbers below it to the server ends.
class ClientSet {
public:
    ClientSet(int count, bool compact)
    {
        if (!raiseDescriptorLimit(static_cast<rlim_t>(count) * 2 + 2200))
            return;
        for (int i = 0; i < count; ++i) {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                abort();
            int client = ends[1];
            if (compact) {
                client = fcntl(ends[1], F_DUPFD_CLOEXEC, 1100);
                close(ends[1]);
                if (client < 0 || ends[0] >= FD_SETSIZE)
                    abort();
            }
            servers.push_back(ends[0]);
            clients.push_back(client);
        }
    }
    ~ClientSet()
    {
        for (int fd : servers)
            close(fd);
        for (int fd : clients)
            close(fd);
    }
    bool ready(size_t count) const { return servers.size() == count; }

    // One request from client i and its echo.
    void roundTrip(size_t i)
    {
        char bytes[kEchoBytes] = {};
        if (write(clients[i], bytes, sizeof bytes) != sizeof bytes)
            abort();
        size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = read(clients[i], bytes + got, sizeof bytes - got);
            if (n <= 0)
                abort();
            got += n;
        }
    }

    std::vector<int> servers, clients;
};

// Sends back whatever arrives (the echo server of every client).
void echoOnce(int fd)
{
    char bytes[4096];
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n > 0 && write(fd, bytes, n) != n)
        abort();
}

class EchoHandler : public KRAIOHandler {
public:
    int readEvent(int fd) override
    {
        echoOnce(fd);
        return 0;
    }
    int writeEvent(int) override { return 0; }
};

// The loop under test serving every server end of clients on its thread.
struct KraServer {
    KraServer(ClientSet& clients, KRAEventLoop::Backend backend)
        : loop(new KRAEventLoop("clients", backend))
    {
        for (int fd : clients.servers) {
            if (loop->addHandler(fd, &echo) != 0 || loop->addReader(fd) != 0)
                abort();
        }
        loop->startLoopThread();
    }
    ~KraServer()
    {
        loop->stopLoopThread();
        loop->destroy();
    }
    EchoHandler echo;
    KRAEventLoop* loop;
};

void libeventEcho(evutil_socket_t fd, short, void*)
{
    echoOnce(fd);
}

struct LibeventServer {
    LibeventServer(ClientSet& clients, const char* method) : base(newBase(method))
    {
        for (int fd : clients.servers) {
            event* ev = event_new(base, fd, EV_READ | EV_PERSIST, libeventEcho, nullptr);
            event_add(ev, nullptr);
            events.push_back(ev);
        }
        runner = std::thread([this] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    }
    ~LibeventServer()
    {
        event_base_loopbreak(base);
        runner.join();
        for (event* ev : events)
            event_free(ev);
        event_base_free(base);
    }
    event_base* base;
    std::vector<event*> events;
    std::thread runner;
};

// range(0): back end (0 epoll, 1 select); range(1): idle clients.
template <class Server>
void clientRoundTrip(benchmark::State& state)
{
    size_t count = static_cast<size_t>(state.range(1)) + 1;
    ClientSet clients(static_cast<int>(count), state.range(0) == 1);
    if (!clients.ready(count)) {
        state.SkipWithError("descriptor limit too low");
        return;
    }
    Server server(clients, state.range(0));
    state.SetLabel(methodOf(state.range(0)));
    // The active client is the last one: the highest descriptor.
    for (auto _ : state)
        clients.roundTrip(count - 1);
}

struct KraServerOf : KraServer {
    KraServerOf(ClientSet& clients, int64_t arg) : KraServer(clients, backendOf(arg)) {}
};
struct LibeventServerOf : LibeventServer {
    LibeventServerOf(ClientSet& clients, int64_t arg) : LibeventServer(clients, methodOf(arg)) {}
};

void BM_KraClientRoundTrip(benchmark::State& state)
{
    clientRoundTrip<KraServerOf>(state);
}
void BM_LibeventClientRoundTrip(benchmark::State& state)
{
    clientRoundTrip<LibeventServerOf>(state);
}

// range(0): connected clients, all served once per iteration: every client
// sends, then every echo is read.
template <class Server>
void serveAll(benchmark::State& state)
{
    size_t count = static_cast<size_t>(state.range(0));
    ClientSet clients(static_cast<int>(count), false);
    if (!clients.ready(count)) {
        state.SkipWithError("descriptor limit too low");
        return;
    }
    Server server(clients, 0);
    char bytes[kEchoBytes] = {};
    for (auto _ : state) {
        for (int fd : clients.clients) {
            if (write(fd, bytes, sizeof bytes) != sizeof bytes)
                abort();
        }
        for (int fd : clients.clients) {
            size_t got = 0;
            while (got < sizeof bytes) {
                ssize_t n = read(fd, bytes + got, sizeof bytes - got);
                if (n <= 0)
                    abort();
                got += n;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_KraServeClients(benchmark::State& state)
{
    serveAll<KraServerOf>(state);
}
void BM_LibeventServeClients(benchmark::State& state)
{
    serveAll<LibeventServerOf>(state);
}

} // namespace

BENCHMARK(BM_KraLoopIterations)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibeventIterations)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KraClientRoundTrip)
    ->Args({0, 9})
    ->Args({0, 999})
    ->Args({1, 9})
    ->Args({1, 999})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_LibeventClientRoundTrip)
    ->Args({0, 9})
    ->Args({0, 999})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_KraServeClients)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibeventServeClients)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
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
