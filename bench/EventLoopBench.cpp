// The event loop against libevent on the same loads, each back end against
// its libevent twin (epoll, select): a turn with 1000 watched pipes of which
// 1% are always readable and 10^4 pending timers; a cross-thread wake-up; one
// client's echo round trip with 9 or 999 idle clients connected; 5000
// clients served one message each; and short-lived clients of a listener on
// the loop (connecting and sending one request, the memory each holds while
// idle, and the one-shot client: connect, request, answer, close).
#include "BenchSupport.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRANamedPipeListener.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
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
        kratest::raiseDescriptorLimit(4096);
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
        if (!kratest::raiseDescriptorLimit(static_cast<rlim_t>(count) * 2 + 2200))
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

// ---- short-lived clients of a listener on the loop ----
//
// A director accepts a client for every command-line call: the client
// connects, sends one request, may read one answer, and goes. The clients
// are this thread's; the server runs on its loop thread. The rows pin both to
// the first one or two processors the process may use.

// Pins the calling thread, and the threads it starts while pinned, to the
// first `cores` processors it may run on; the former set comes back after.
class CorePin {
public:
    explicit CorePin(int cores)
    {
        m_saved = sched_getaffinity(0, sizeof m_former, &m_former) == 0;
        if (!m_saved)
            return;
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        int count = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && count < cores; ++cpu) {
            if (CPU_ISSET(cpu, &m_former)) {
                CPU_SET(cpu, &chosen);
                ++count;
            }
        }
        m_pinned = count == cores && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
    }
    ~CorePin()
    {
        if (m_saved)
            sched_setaffinity(0, sizeof m_former, &m_former);
    }
    bool pinned() const { return m_pinned; }

private:
    cpu_set_t m_former;
    bool m_saved = false;
    bool m_pinned = false;
};

// The one request every client sends: a binary packet of some 200 bytes.
const std::string& requestBytes()
{
    static const std::string bytes = [] {
        KRAMessage* message = krabench::newPacket(100, "1");
        std::string out = krabench::binaryBytes(message);
        message->destroy();
        return out;
    }();
    return bytes;
}

int connectClient(const std::string& path)
{
    int fd = krabench::connectTo(path);
    const std::string& request = requestBytes();
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        abort();
    return fd;
}

// Reads one whole packet, the answer, from fd.
void readAnswer(int fd)
{
    if (krabench::readPacket(fd).empty())
        abort();
}

// What the client thread watches of a server: requests read, clients held.
struct ServerCount {
    std::atomic<long> received{0};
    std::atomic<long> live{0};
};

void waitUntil(const std::atomic<long>& counter, long value)
{
    while (counter.load(std::memory_order_acquire) != value)
        std::this_thread::yield();
}

// The server side of one client: counts the request, answers it with the
// request itself when asked to, and counts itself out when the client goes.
class KraClientPipe : public KRAEventLoopPipe<KRAIOPipe> {
public:
    KraClientPipe(ServerCount* count, bool answer) : m_count(count), m_answer(answer)
    {
        m_count->live.fetch_add(1, std::memory_order_relaxed);
    }
    ~KraClientPipe() override { m_count->live.fetch_sub(1, std::memory_order_release); }
    void defaultHandler(KRAMessage* message) override
    {
        if (!m_answer || post(message) != 0)
            message->destroy();
        m_count->received.fetch_add(1, std::memory_order_release);
    }

private:
    ServerCount* m_count;
    bool m_answer;
};

class KraClientListener : public KRANamedPipeListener {
public:
    KraClientListener(KRAEventLoop* loop, ServerCount* count, bool answer)
        : m_loop(loop), m_count(count), m_answer(answer)
    {}
    int newClient(int fd) override
    {
        KraClientPipe* pipe = new KraClientPipe(m_count, m_answer);
        pipe->attach(fd, fd);
        pipe->initialize(m_loop); // on failure the pipe closes fd as it goes
        pipe->destroy();          // the registration holds the pipe now
        return 0;
    }

private:
    KRAEventLoop* m_loop;
    ServerCount* m_count;
    bool m_answer;
};

// Each server is made with the socket path and whether it answers, and is
// destroyed once its clients are gone.
struct KraListenServer {
    KraListenServer(const std::string& path, bool answer)
        : loop(new KRAEventLoop("clients", KRAEventLoop::Backend::Epoll)),
          listener(loop, &count, answer)
    {
        if (listener.listen(KRANamedPipeAddress(path), loop) != 0 || loop->startLoopThread() != 0)
            abort();
    }
    ~KraListenServer()
    {
        waitUntil(count.live, 0);
        loop->stopLoopThread();
        loop->destroy();
    }
    ServerCount count;
    KRAEventLoop* loop;
    KraClientListener listener;
};

// libevent's listener and a buffered event per client, cutting and parsing
// the requests as the library's pipe does.
struct LibeventListenServer {
    LibeventListenServer(const std::string& path, bool answer)
        : base(newBase("epoll")), m_answer(answer)
    {
        sockaddr_un address = krabench::socketAddress(path);
        listener = evconnlistener_new_bind(
            base, accepted, this, LEV_OPT_CLOSE_ON_FREE | LEV_OPT_CLOSE_ON_EXEC,
            KRANamedPipeListener::kBacklog, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (!listener)
            abort();
        runner = std::thread([this] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
    }
    ~LibeventListenServer()
    {
        waitUntil(count.live, 0);
        event_base_loopbreak(base);
        runner.join();
        evconnlistener_free(listener);
        event_base_free(base);
    }

    static void accepted(evconnlistener*, evutil_socket_t fd, sockaddr*, int, void* arg)
    {
        LibeventListenServer* server = static_cast<LibeventListenServer*>(arg);
        bufferevent* client = bufferevent_socket_new(server->base, fd, BEV_OPT_CLOSE_ON_FREE);
        if (!client)
            abort();
        server->count.live.fetch_add(1, std::memory_order_relaxed);
        bufferevent_setcb(client, readable, nullptr, closed, server);
        bufferevent_enable(client, EV_READ);
    }
    static void readable(bufferevent* client, void* arg)
    {
        LibeventListenServer* server = static_cast<LibeventListenServer*>(arg);
        evbuffer* input = bufferevent_get_input(client);
        for (;;) {
            size_t held = evbuffer_get_length(input);
            if (held == 0)
                return;
            char* bytes = reinterpret_cast<char*>(evbuffer_pullup(input, -1));
            int length = KRAMessage::isComplete(bytes, static_cast<int>(held));
            if (length <= 0)
                return;
            KRAMessage* message = KRAMsgFactory::createNew(bytes, length);
            if (!message)
                abort();
            if (server->m_answer) {
                std::string answer = krabench::binaryBytes(message);
                bufferevent_write(client, answer.data(), answer.size());
            }
            message->destroy();
            evbuffer_drain(input, length);
            server->count.received.fetch_add(1, std::memory_order_release);
        }
    }
    static void closed(bufferevent* client, short events, void* arg)
    {
        if (!(events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)))
            return;
        bufferevent_free(client);
        static_cast<LibeventListenServer*>(arg)->count.live.fetch_sub(1, std::memory_order_release);
    }

    ServerCount count;
    event_base* base;
    evconnlistener* listener;
    std::thread runner;

private:
    bool m_answer;
};

// The floor: blocking accept, read and write on a thread of its own,
// echoing each request's bytes without looking at them.
struct RawListenServer {
    RawListenServer(const std::string& path, bool)
        : m_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address = krabench::socketAddress(path);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, KRANamedPipeListener::kBacklog) != 0)
            abort();
        runner = std::thread([this] { serve(); });
    }
    ~RawListenServer()
    {
        shutdown(m_fd, SHUT_RDWR); // ends the blocked accept()
        runner.join();
        close(m_fd);
    }
    void serve()
    {
        const size_t size = requestBytes().size();
        std::string bytes(size, '\0');
        int client;
        while ((client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            size_t got = 0;
            while (got < size) {
                ssize_t n = read(client, &bytes[got], size - got);
                if (n <= 0)
                    abort();
                got += n;
            }
            if (write(client, bytes.data(), size) != static_cast<ssize_t>(size))
                abort();
            close(client);
            count.received.fetch_add(1, std::memory_order_release);
        }
    }

    ServerCount count;
    std::thread runner;

private:
    int m_fd;
};

void closeAll(std::vector<int>* fds)
{
    for (int fd : *fds)
        close(fd);
    fds->clear();
}

// Skips the row (false) when the cores or descriptors it needs are missing.
bool canServe(benchmark::State& state, const CorePin& pin, long clients)
{
    if (!pin.pinned()) {
        state.SkipWithError("fewer processors than the row asks for");
        return false;
    }
    if (!kratest::raiseDescriptorLimit(static_cast<rlim_t>(clients) * 2 + 64)) {
        state.SkipWithError("descriptor limit too low");
        return false;
    }
    return true;
}

// Connects range(0) clients and sends each one's request, then closes them
// all (outside the time) once the server read every request.
template <class Server>
void connectClients(benchmark::State& state, Server& server, const std::string& path, long clients)
{
    std::vector<int> fds;
    fds.reserve(clients);
    long received = server.count.received.load();
    for (long i = 0; i < clients; ++i)
        fds.push_back(connectClient(path));
    received += clients;
    waitUntil(server.count.received, received);
    state.PauseTiming();
    closeAll(&fds);
    waitUntil(server.count.live, 0);
    state.ResumeTiming();
}

// range(0) clients, range(1) processors: the time per connecting client.
template <class Server>
void connectingClients(benchmark::State& state)
{
    long clients = state.range(0);
    CorePin pin(static_cast<int>(state.range(1)));
    if (!canServe(state, pin, clients))
        return;
    krabench::SocketPath path;
    Server server(path.path, false);
    for (auto _ : state)
        connectClients(state, server, path.path, clients);
    state.counters["per_client"] = benchmark::Counter(
        static_cast<double>(clients),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

long residentBytes()
{
    long pages = 0;
    long resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        abort();
    fclose(statm);
    return resident * sysconf(_SC_PAGESIZE);
}

long heapBytes()
{
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

// range(0) idle clients, each having sent its request: the resident memory
// and the heap they add to the process, per client. Freed memory goes back
// to the system before the count, so earlier rows leave nothing to reuse;
// the pause before lets libevent finish the frees it defers to its loop.
// One round only: a second would find much of what the first freed still
// resident (libevent keeps an entry per descriptor number between the freed
// blocks, and no trim gives such pages back), and count next to nothing.
template <class Server>
void idleClientMemory(benchmark::State& state)
{
    long clients = state.range(0);
    CorePin pin(1);
    if (!canServe(state, pin, clients))
        return;
    krabench::SocketPath path;
    Server server(path.path, false);
    std::vector<int> fds;
    fds.reserve(clients);
    double resident = 0;
    double heap = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        malloc_trim(0);
        long residentBefore = residentBytes();
        long heapBefore = heapBytes();
        long received = server.count.received.load() + clients;
        for (long i = 0; i < clients; ++i)
            fds.push_back(connectClient(path.path));
        waitUntil(server.count.received, received);
        resident += residentBytes() - residentBefore;
        heap += heapBytes() - heapBefore;
        closeAll(&fds);
        waitUntil(server.count.live, 0);
    }
    double per = static_cast<double>(clients) * state.iterations();
    state.counters["RSS_per_client"] = resident / per;
    state.counters["heap_per_client"] = heap / per;
}

// range(0) processors; one client at a time connects, sends its request,
// reads the answer and closes.
template <class Server>
void oneShotClient(benchmark::State& state)
{
    CorePin pin(static_cast<int>(state.range(0)));
    if (!canServe(state, pin, 1))
        return;
    krabench::SocketPath path;
    Server server(path.path, true);
    for (auto _ : state) {
        int fd = connectClient(path.path);
        readAnswer(fd);
        close(fd);
    }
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

// The short-lived client rows, the library's and libevent's (and the
// floor's) alternating, so that a change of load on the shared machine
// falls on both sides alike.
typedef std::pair<const char*, void (*)(benchmark::State&)> Row;
const bool g_clientRows = [] {
    for (int cores : {1, 2}) {
        for (int clients : {1000, 5000}) {
            for (Row row :
                 {Row("BM_KraConnectingClients", connectingClients<KraListenServer>),
                  Row("BM_LibeventConnectingClients", connectingClients<LibeventListenServer>)}) {
                benchmark::RegisterBenchmark(row.first, row.second)
                    ->ArgNames({"clients", "cores"})
                    ->Args({clients, cores})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    for (Row row : {Row("BM_KraIdleClientMemory", idleClientMemory<KraListenServer>),
                    Row("BM_LibeventIdleClientMemory", idleClientMemory<LibeventListenServer>)})
        benchmark::RegisterBenchmark(row.first, row.second)
            ->ArgName("clients")
            ->Arg(5000)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    for (int cores : {1, 2}) {
        for (Row row : {Row("BM_KraOneShotClient", oneShotClient<KraListenServer>),
                        Row("BM_LibeventOneShotClient", oneShotClient<LibeventListenServer>),
                        Row("BM_RawOneShotClient", oneShotClient<RawListenServer>)})
            benchmark::RegisterBenchmark(row.first, row.second)
                ->ArgName("cores")
                ->Arg(cores)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    }
    return true;
}();

BENCHMARK_MAIN();
