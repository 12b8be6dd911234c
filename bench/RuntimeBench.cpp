// One request and its answer through the runtime: a client of the test
// router, rawop's single accesser, its transport and the forked rawop, and
// back. Beside it, the same encoded bytes through a raw two-hop relay (the
// floor: client, relay thread, forked echo process, two socket pairs) and
// the relay one would write by hand with the pipe's blocking message calls
// and a forked process that answers with genReply. The pool rows: a warm
// round trip through an idle process, a cold start beside posix_spawn of
// /bin/true, and throughput with N processes and 64 requests in flight.
// The director rows: ping and an event to 100 subscribers in process, and a
// client's connect and greeting on kracon.sock beside the connection
// library's own listener greeting on its own.
#include "BenchSupport.h"

#include "common/AutoDestroy.h"
#include "common/Logger.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRANamedPipe.h"
#include "connection/KRANamedPipeListener.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/director/KRADirector.h"
#include "runtime/director/KRADirectorListeners.h"
#include "runtime/support/AsyncOpSupport.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/PoolTestSupport.h"
#include "runtime/support/RawOperator.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace krabench {
namespace {

const char* const kCommand = "echo ping";
const char* const kAnswer = "ping";

KRAMessage* request(int n)
{
    return kratest::newCommand(std::to_string(n), kCommand, "client", "rawop");
}

// p50 and p99 of the round trips, and the rate.
void report(benchmark::State& state, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
    state.SetItemsProcessed(static_cast<int64_t>(micros.size()));
}

// between runs before each round trip, outside the timing.
template <class RoundTrip, class Between>
void measure(benchmark::State& state, RoundTrip roundTrip, Between between)
{
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        between();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        if (!roundTrip(n++)) {
            state.SkipWithError("no answer");
            return;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    report(state, micros);
}

template <class RoundTrip>
void measure(benchmark::State& state, RoundTrip roundTrip)
{
    measure(state, roundTrip, [] {});
}

// ---- the runtime ----

struct RuntimePath {
    RuntimePath() : client(&router, "client")
    {
        router.start();
        router.addAccesser(&kratest::rawFactory());
    }
    std::string call(int n) { return client.call("rawop", std::to_string(n), kCommand); }

    kratest::TestRouter router;
    kratest::TestClient client;
};

// ---- the pool ----

// rawop in a pool of n processes under the test router; the owner is
// "director" so that a "default_pool" section reaches the pool.
struct PoolPath {
    explicit PoolPath(int n) : factory("rawpool", n, n, n), client(&router, "client")
    {
        router.setID("director");
        auto_destroy<KRAMessage> conf(
            kralibtest::TreeBuilder::packet("data/director/configuration/default_pool/queue=256"));
        router.setConfiguration(conf.get());
        router.start();
        pool = static_cast<KRAAccesserPool*>(router.addAccesser(&factory));
    }
    std::string call(int n, const char* command = kCommand)
    {
        return client.call("rawpool", std::to_string(n), command);
    }
    unsigned int processes()
    {
        unsigned int count = 0;
        router.runOnLoop([&] { count = pool->getProcessCount(); });
        return count;
    }
    // Starts n processes, each handed its request on the loop thread while
    // this thread waits: a child forked while this thread holds a lock of
    // the sanitizer's allocator would wait for it for ever.
    bool prestart(int n)
    {
        for (int i = 0; i < n; ++i)
            router.send("rawpool", kratest::newCommand("w" + std::to_string(i), "sleep 1500",
                                                       "client", "rawpool"));
        for (int i = 0; i < n; ++i) {
            KRAMessage* answer = client.receive();
            if (!answer)
                return false;
            answer->destroy();
        }
        return processes() == static_cast<unsigned int>(n);
    }
    // Ends the idle processes: the next request starts a new one.
    void endIdle()
    {
        router.runOnLoop([&] { pool->reconfigure(); });
    }

    kratest::TestRouter router;
    kratest::PoolRawFactory factory;
    kratest::TestClient client;
    KRAAccesserPool* pool = nullptr;
};

void BM_Runtime_PoolWarm(benchmark::State& state)
{
    PoolPath path(1);
    path.call(0); // the one fork, before timing
    unsigned int before = path.processes();
    measure(state, [&](int n) { return path.call(n) == kAnswer; });
    if (path.processes() != before)
        state.SkipWithError("the warm path started a process");
}

void BM_Runtime_PoolColdStart(benchmark::State& state)
{
    PoolPath path(1);
    measure(
        state, [&](int n) { return path.call(n) == kAnswer; }, [&] { path.endIdle(); });
}

void BM_Floor_PosixSpawnTrue(benchmark::State& state)
{
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    measure(state, [&](int) {
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0)
            return false;
        int status = 0;
        return waitpid(pid, &status, 0) == pid;
    });
}

// 256 requests per iteration, 64 of them in flight at any time.
void BM_Runtime_PoolThroughput(benchmark::State& state)
{
    const int processes = static_cast<int>(state.range(0));
    const std::string command = "usleep " + std::to_string(state.range(1));
    const int perIteration = 256, inFlight = 64;
    PoolPath path(processes);
    if (!path.prestart(processes)) {
        state.SkipWithError("the processes did not start");
        return;
    }
    int id = 0;
    auto sendOne = [&] {
        path.client.send(kratest::newCommand(std::to_string(id++), command, "client", "rawpool"));
    };
    for (auto _ : state) {
        int sent = 0, answered = 0;
        for (; sent < inFlight; ++sent)
            sendOne();
        while (answered < perIteration) {
            KRAMessage* answer = path.client.receive();
            if (!answer) {
                state.SkipWithError("no answer");
                return;
            }
            answer->destroy();
            ++answered;
            if (sent < perIteration) {
                sendOne();
                ++sent;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * perIteration);
    state.counters["processes"] = path.processes();
}

// ---- forked peers of the two relays ----

struct EchoPlan {
    int fd;
    size_t length; // 0: answer whole messages with genReply
};

int echoBytes(void* context)
{
    auto* plan = static_cast<EchoPlan*>(context);
    std::string buffer(plan->length, '\0');
    while (readAll(plan->fd, &buffer[0], buffer.size()) &&
           writeAll(plan->fd, buffer.data(), buffer.size())) {
    }
    _exit(0);
}

int answerMessages(void* context)
{
    auto* plan = static_cast<EchoPlan*>(context);
    KRAIOPipe* pipe = new KRAIOPipe();
    pipe->attach(plan->fd, plan->fd);
    pipe->setMessageType(true);
    for (;;) {
        KRAMessage* in = nullptr;
        if (pipe->readMessage(in) != 0)
            break;
        KRAMessage* reply = in->genReply("rawop");
        KRAMessageIteratorPtr cursor(reply->newIterator());
        cursor->seek("/data");
        cursor->putValue(kratest::valueOf(in).substr(5), "value");
        in->destroy();
        if (pipe->writeMessage(reply) != 0)
            break;
    }
    _exit(0);
}

// The peer keeps none of the relay's descriptors, or no end would ever
// see end of file.
pid_t startPeer(int (*body)(void*), EchoPlan* plan, std::vector<int> parentEnds)
{
    KRAChildRequest request;
    request.action = body;
    request.context = plan;
    request.stdio[2] = KRAChildRequest::kInherit;
    request.closeInChild = std::move(parentEnds);
    request.awaitExec = false;
    int execError = 0;
    return KRAChildLauncher::start(request, &execError);
}

// Client end, relay thread, forked peer; the relay moves length bytes (the
// floor) or whole messages through blocking pipes (the hand-written way).
struct Relay {
    explicit Relay(size_t bytes) : length(bytes)
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, front);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, back);
        plan = EchoPlan{back[1], length};
        child =
            startPeer(length ? &echoBytes : &answerMessages, &plan, {back[0], front[0], front[1]});
        close(back[1]);
        relay = std::thread(length ? &Relay::moveBytes : &Relay::moveMessages, this);
        if (!length) {
            client = new KRAIOPipe();
            client->attach(front[0], front[0]);
            client->setMessageType(true);
        }
    }
    ~Relay()
    {
        if (client) {
            client->close(0);
            client->destroy();
        } else {
            close(front[0]);
        }
        relay.join();
        close(back[0]);
        int status = 0;
        KRAChildLauncher::end(child, {SIGTERM, SIGKILL}, 2000, &status);
    }

    void moveBytes()
    {
        std::string buffer(length, '\0');
        while (readAll(front[1], &buffer[0], length) && writeAll(back[0], buffer.data(), length) &&
               readAll(back[0], &buffer[0], length) && writeAll(front[1], buffer.data(), length)) {
        }
        shutdown(back[0], SHUT_WR);
        close(front[1]);
    }

    void moveMessages()
    {
        KRAIOPipe* fromClient = new KRAIOPipe();
        fromClient->attach(front[1], front[1]);
        fromClient->setMessageType(true);
        KRAIOPipe* toPeer = new KRAIOPipe();
        toPeer->attach(dup(back[0]), dup(back[0]));
        toPeer->setMessageType(true);
        for (;;) {
            KRAMessage* message = nullptr;
            if (fromClient->readMessage(message) != 0 || toPeer->writeMessage(message) != 0)
                break;
            message = nullptr;
            if (toPeer->readMessage(message) != 0 || fromClient->writeMessage(message) != 0)
                break;
        }
        toPeer->close(0);
        toPeer->destroy();
        fromClient->close(0);
        fromClient->destroy();
    }

    bool bytesRoundTrip(const std::string& bytes, std::string* answer)
    {
        answer->resize(bytes.size());
        return writeAll(front[0], bytes.data(), bytes.size()) &&
               readAll(front[0], &(*answer)[0], answer->size());
    }

    std::string messageRoundTrip(int n)
    {
        if (client->writeMessage(request(n)) != 0)
            return "";
        KRAMessage* answer = nullptr;
        if (client->readMessage(answer) != 0)
            return "";
        std::string value = kratest::valueOf(answer);
        answer->destroy();
        return value;
    }

    size_t length;
    int front[2];
    int back[2];
    EchoPlan plan;
    pid_t child = -1;
    std::thread relay;
    KRAIOPipe* client = nullptr;
};

std::string encodedRequest()
{
    Message message(request(0));
    return binaryBytes(message.get());
}

void BM_Runtime_RouterSingleRawop(benchmark::State& state)
{
    RuntimePath path;
    measure(state, [&](int n) { return path.call(n) == kAnswer; });
}

void BM_Floor_RawTwoHop(benchmark::State& state)
{
    std::string bytes = encodedRequest();
    Relay relay(bytes.size());
    std::string answer;
    measure(state, [&](int) { return relay.bytesRoundTrip(bytes, &answer) && answer == bytes; });
}

void BM_HandWritten_PipeRelay(benchmark::State& state)
{
    Relay relay(0);
    measure(state, [&](int n) { return relay.messageRoundTrip(n) == kAnswer; });
}

// ---- one command through a functional operator's process, in this process:
// the request built, the reply posted to an accesser that only counts it.
// Beside it the handler one would write by hand: genReply, ok, post.

KRAMessage* echoRequest()
{
    KRAMessage* message = kratest::newRequest("7", 0, KRA_MSG_REQUEST, "client", kratest::kFuncOp);
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->newChild("data", "");
    cursor->newChild(kratest::kFuncOp, "");
    cursor->newChild("ping", "");
    return message;
}

class Recorded {
public:
    explicit Recorded(bool keep) : m_sink(new kratest::RecordingAccesser(&m_op, keep))
    {
        m_op.initAccesser(m_sink);
    }
    kratest::FuncOperator& op() { return m_op; }
    kratest::RecordingAccesser& sink() { return *m_sink; }

private:
    kratest::FuncOperator m_op;
    kratest::RecordingAccesser* m_sink; // the operator's
};

// The operator's own post, as a handler would call it: the time stamp too.
void handWrittenEcho(KRAMessage* request, KRAOperatorFunctional* op)
{
    KRAMessage* reply = request->genReply(op->getID());
    request->destroy();
    KRAMessageIteratorPtr cursor(reply->newIterator());
    cursor->seek("/data");
    cursor->newChild(kratest::kFuncOp, "");
    KRAOperatorFunctional::addOk(cursor.get());
    cursor.reset();
    op->post(reply, 0);
}

void BM_Runtime_FuncOpProcessEcho(benchmark::State& state)
{
    Recorded recorded(false);
    for (auto _ : state)
        recorded.op().process(echoRequest());
    benchmark::DoNotOptimize(recorded.sink().count());
}

void BM_HandWritten_GenReplyOkPost(benchmark::State& state)
{
    Recorded recorded(false);
    for (auto _ : state)
        handWrittenEcho(echoRequest(), &recorded.op());
    benchmark::DoNotOptimize(recorded.sink().count());
}

// Both post one reply with ok under the operator's element.
bool sameEcho()
{
    Recorded byProcess(true);
    Recorded byHand(true);
    byProcess.op().process(echoRequest());
    handWrittenEcho(echoRequest(), &byHand.op());
    if (byProcess.sink().sent().size() != 1 || byHand.sink().sent().size() != 1)
        return false;
    auto rendered = [](KRAMessage* message) {
        char* text = message->toText(nullptr);
        std::string copy = text ? text : "";
        free(text);
        size_t data = copy.find("<data>");
        return data == std::string::npos ? copy : copy.substr(data);
    };
    return rendered(byProcess.sink().sent()[0]) == rendered(byHand.sink().sent()[0]);
}

BENCHMARK(BM_Runtime_FuncOpProcessEcho);
BENCHMARK(BM_HandWritten_GenReplyOkPost);
BENCHMARK(BM_Runtime_RouterSingleRawop)->UseRealTime();
BENCHMARK(BM_Floor_RawTwoHop)->UseRealTime();
BENCHMARK(BM_HandWritten_PipeRelay)->UseRealTime();
BENCHMARK(BM_Runtime_PoolWarm)->UseRealTime();
BENCHMARK(BM_Runtime_PoolColdStart)->UseRealTime();
BENCHMARK(BM_Floor_PosixSpawnTrue)->UseRealTime();
BENCHMARK(BM_Runtime_PoolThroughput)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 100}})
    ->ArgNames({"processes", "work_us"})
    ->UseRealTime();

// ---- the director: ping through an in-process director beside the reply
// written by hand (genReply, ok, post), and an event to 100 subscribers
// beside 100 copy() calls (the floor). The clients are accessers that only
// count what they are handed; the director makes no operator accessers.

// A director of type Director on loop with an empty configuration, made
// without operator accessers: no process is started for the rows.
template <class Director>
Director* withoutOperators(KRAEventLoop* loop)
{
    std::vector<KRAOpFactory*> saved;
    if (OpVocabulary)
        saved.swap(*OpVocabulary);
    KRAMessage* configuration = kralibtest::TreeBuilder::packet("data");
    auto* director = new Director("director", loop, configuration);
    configuration->destroy();
    if (OpVocabulary)
        OpVocabulary->swap(saved);
    return director;
}

class BenchDirector {
public:
    explicit BenchDirector(int clients)
    {
        KRAEventLoop* loop = new KRAEventLoop("director");
        m_director.reset(withoutOperators<KRADirector>(loop));
        loop->destroy();
        for (int n = 0; n < clients; ++n) {
            auto* sink = new kratest::RecordingAccesser(m_director.get(), false);
            m_director->addClient("c" + std::to_string(n), sink);
            m_sinks.push_back(sink);
        }
    }
    KRADirector& director() { return *m_director; }
    kratest::RecordingAccesser& sink(size_t n) { return *m_sinks.at(n); }
    size_t handed() const
    {
        size_t total = 0;
        for (auto* sink : m_sinks)
            total += sink->count();
        return total;
    }

private:
    std::unique_ptr<KRADirector> m_director;
    std::vector<kratest::RecordingAccesser*> m_sinks; // the director's
};

KRAMessage* systemRequest(const char* command)
{
    KRAMessage* message = kratest::newRequest("7", 0, KRA_MSG_REQUEST, "c0", "director");
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->newChild("data", "");
    cursor->newChild("system", "");
    cursor->newChild(command, "");
    return message;
}

void handWrittenPing(KRAMessage* request, KRAAccesser* client)
{
    KRAMessage* reply = request->genReply("director");
    request->destroy();
    KRAMessageIteratorPtr cursor(reply->newIterator());
    cursor->seek("/data");
    cursor->newChild("system", "");
    KRAOperatorFunctional::addOk(cursor.get());
    cursor.reset();
    client->send(reply);
}

void BM_Runtime_DirectorPing(benchmark::State& state)
{
    BenchDirector bench(1);
    KRAAccesser* client = &bench.sink(0);
    for (auto _ : state)
        bench.director().handleIncoming(systemRequest("ping"), client);
    benchmark::DoNotOptimize(bench.handed());
}

void BM_HandWritten_DirectorPing(benchmark::State& state)
{
    BenchDirector bench(1);
    for (auto _ : state)
        handWrittenPing(systemRequest("ping"), &bench.sink(0));
    benchmark::DoNotOptimize(bench.handed());
}

constexpr int kSubscribers = 100;

KRAMessage* newsEvent()
{
    KRAMessage* message = kratest::newRequest("e", 0, 0, "op", "news");
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->newChild("data", "");
    cursor->putValue("x", "value");
    return message;
}

// Every client subscribed to "news".
void subscribeAll(BenchDirector& bench)
{
    for (int n = 0; n < kSubscribers; ++n) {
        KRAMessage* request = systemRequest("subscribe");
        KRAMessageIteratorPtr cursor(request->newIterator());
        cursor->seek("/data/system/subscribe");
        cursor->putValue("news", "name");
        cursor.reset();
        bench.director().handleIncoming(request, &bench.sink(size_t(n)));
    }
}

void BM_Runtime_DirectorEvent100(benchmark::State& state)
{
    BenchDirector bench(kSubscribers);
    subscribeAll(bench);
    for (auto _ : state)
        bench.director().handleIncoming(newsEvent(), nullptr);
    benchmark::DoNotOptimize(bench.handed());
}

void BM_Floor_Copy100(benchmark::State& state)
{
    BenchDirector bench(kSubscribers);
    for (auto _ : state) {
        KRAMessage* event = newsEvent();
        for (int n = 0; n < kSubscribers; ++n)
            bench.sink(size_t(n)).send(event->copy());
        event->destroy();
    }
    benchmark::DoNotOptimize(bench.handed());
}

// The director answers ping as the hand-written reply does, and hands the
// event to every subscriber once.
bool sameDirectorWork()
{
    BenchDirector ping(1);
    BenchDirector byHand(1);
    ping.director().handleIncoming(systemRequest("ping"), &ping.sink(0));
    handWrittenPing(systemRequest("ping"), &byHand.sink(0));
    BenchDirector events(kSubscribers);
    subscribeAll(events);
    size_t before = events.handed();
    events.director().handleIncoming(newsEvent(), nullptr);
    return ping.handed() == 1 && byHand.handed() == 1 &&
           events.handed() - before == size_t(kSubscribers);
}

BENCHMARK(BM_Runtime_DirectorPing);
BENCHMARK(BM_HandWritten_DirectorPing);
BENCHMARK(BM_Runtime_DirectorEvent100);
BENCHMARK(BM_Floor_Copy100);

// ---- a client's greeting: connect and read the first packet, through the
// director's kracon.sock listener (a once-accesser, the greeting, the
// client's entry) beside the connection library's listener greeting with
// a pipe of its own (the floor). Each server runs its loop on a thread;
// the server's end of a client is waited for outside the timing, so a row
// is connect and greeting alone. The director's row takes the log level:
// -1 logs nothing, 3 is the example daemon's (two lines per greeting, the
// echo going to /dev/null).

// The first packet of a new client as the director makes it (genPacket).
KRAMessage* greetingPacket(const std::string& name)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message || message->create("packet") != 0)
        abort();
    message->setVersion(KRA_PROTOCOL_VERSION);
    message->setPriority(0);
    message->setID("0");
    message->setOrigin("director");
    message->setTarget(name);
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->newChild("data", "");
    return message;
}

// Counts the clients whose server end is gone; the client thread waits on it.
struct GoneCount {
    std::atomic<long> count{0};
    void add() { count.fetch_add(1, std::memory_order_release); }
    void waitFor(long n) const
    {
        while (count.load(std::memory_order_acquire) < n)
            std::this_thread::yield();
    }
};

class GreetingDirector : public KRADirector {
public:
    GreetingDirector(const std::string& id, KRAEventLoop* loop, KRAMessage* configuration)
        : KRADirector(id, loop, configuration)
    {}
    void disconnect(KRAAccesser* accesser) override
    {
        bool client = isClient(accesser);
        KRADirector::disconnect(accesser);
        if (client)
            gone.add();
    }
    GoneCount gone;
};

struct DirectorGreeter {
    explicit DirectorGreeter(const std::string& path)
        : loop(new KRAEventLoop("director")), director(withoutOperators<GreetingDirector>(loop)),
          listener(director.get())
    {
        if (listener.listen(KRANamedPipeAddress(path), loop) != 0 || loop->startLoopThread() != 0)
            abort();
    }
    ~DirectorGreeter()
    {
        loop->stopLoopThread();
        director.reset();
        loop->destroy(); // the listener holds a loop of its own
    }
    GoneCount& gone() { return director->gone; }

    KRAEventLoop* loop;
    std::unique_ptr<GreetingDirector> director;
    KRASshConListener listener;
};

class GreetingPipe : public KRAEventLoopPipe<KRANamedPipe> {
public:
    explicit GreetingPipe(GoneCount* gone) : m_gone(gone) {}
    ~GreetingPipe() override { m_gone->add(); }
    void defaultHandler(KRAMessage* message) override { message->destroy(); }

private:
    GoneCount* m_gone;
};

class GreetingListener : public KRANamedPipeListener {
public:
    explicit GreetingListener(KRAEventLoop* loop) : m_loop(loop) {}
    int newClient(int fd) override
    {
        auto* pipe = new GreetingPipe(&gone);
        pipe->setMessageType(true);
        pipe->attach(fd, fd);
        pipe->initialize(m_loop); // on failure the pipe closes fd as it goes
        KRAMessage* greeting = greetingPacket("krclient" + std::to_string(++m_uniq));
        if (pipe->post(greeting) != 0)
            greeting->destroy();
        pipe->destroy(); // the registration holds the pipe now
        return 0;
    }
    GoneCount gone;

private:
    KRAEventLoop* m_loop;
    unsigned int m_uniq = 0;
};

struct ListenerGreeter {
    explicit ListenerGreeter(const std::string& path)
        : loop(new KRAEventLoop("clients")), listener(loop)
    {
        if (listener.listen(KRANamedPipeAddress(path), loop) != 0 || loop->startLoopThread() != 0)
            abort();
    }
    ~ListenerGreeter()
    {
        loop->stopLoopThread();
        loop->destroy(); // the listener holds a loop of its own
    }
    GoneCount& gone() { return listener.gone; }

    KRAEventLoop* loop;
    GreetingListener listener;
};

// One client of the server on path: connects and reads the greeting (the
// time both take in *seconds), closes, and waits until the server let it
// go. The greeting's bytes, "" for none.
template <class Server>
std::string greetOnce(Server& server, const std::string& path, long* clients, double* seconds)
{
    auto start = std::chrono::steady_clock::now();
    int fd = connectTo(path);
    std::string bytes = readPacket(fd);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    server.gone().waitFor(++*clients);
    return bytes;
}

// Points the log's echo at /dev/null and sets the log level for a row;
// both come back after.
class RowLog {
public:
    explicit RowLog(int level) : m_level(debug_level), m_stderr(dup(STDERR_FILENO))
    {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_stderr < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0)
            abort();
        close(null);
        debug_level = level;
    }
    ~RowLog()
    {
        debug_level = m_level;
        dup2(m_stderr, STDERR_FILENO);
        close(m_stderr);
    }

private:
    int m_level;
    int m_stderr;
};

double cpuSeconds(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Besides the times, server_cpu_us: the processor time of the server's
// thread per client (accepting, greeting and letting go), the process's
// time less this thread's. It varies less with the machine's load than the
// wall times do.
template <class Server>
void greetings(benchmark::State& state, int logLevel)
{
    SocketPath path;
    Server server(path.path);
    RowLog log(logLevel);
    std::vector<double> micros;
    long clients = 0;
    const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double client = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        double seconds = 0;
        if (greetOnce(server, path.path, &clients, &seconds).empty()) {
            state.SkipWithError("no greeting");
            return;
        }
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    const double serverSeconds = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) -
                                 (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - client);
    if (clients > 0)
        state.counters["server_cpu_us"] = serverSeconds * 1e6 / static_cast<double>(clients);
    report(state, micros);
}

void BM_Runtime_DirectorGreeting(benchmark::State& state)
{
    greetings<DirectorGreeter>(state, static_cast<int>(state.range(0)));
}

void BM_Floor_ListenerGreeting(benchmark::State& state)
{
    greetings<ListenerGreeter>(state, -1);
}

// Both greet their first client with the same bytes (no row before this
// check accepts a client).
bool sameGreeting()
{
    SocketPath directorPath;
    SocketPath listenerPath;
    DirectorGreeter director(directorPath.path);
    ListenerGreeter listener(listenerPath.path);
    long clients[2] = {0, 0};
    double seconds = 0;
    std::string theirs = greetOnce(director, directorPath.path, &clients[0], &seconds);
    std::string ours = greetOnce(listener, listenerPath.path, &clients[1], &seconds);
    if (theirs.empty() || theirs != ours)
        fprintf(stderr, "the greetings differ (%zu and %zu bytes)\n", theirs.size(), ours.size());
    return !theirs.empty() && theirs == ours;
}

BENCHMARK(BM_Runtime_DirectorGreeting)->Arg(-1)->Arg(3)->ArgName("log")->UseManualTime();
BENCHMARK(BM_Floor_ListenerGreeting)->UseManualTime();
// ---- end of the director

// ---- operators that call out
// One sub-request round trip from an operator process: a client asks relay
// (a KRAOperatorAsync process), which asks funcop (another process) through
// the router and answers with funcop's value, asynchronously (agent pipe,
// KRAAgentHWNode) or synchronously (KRASyncNode). Beside it, the same
// client asking funcop itself (what a caller would otherwise do: one hop),
// and BM_Floor_RawTwoHop above.

struct CallOutPath {
    CallOutPath() : client(&router, "client")
    {
        router.start();
        router.addAccesser(&kratest::funcFactory());
        router.addAccesser(&kratest::relayFactory());
        // Both processes started before the timing, as in a running agent.
        call(0, "forward");
    }
    // relay's command with value n, or funcop's ping when command is null;
    // the answer's value.
    std::string call(int n, const char* command)
    {
        std::string value = std::to_string(n);
        std::string target = command ? kratest::kRelayOp : kratest::kFuncOp;
        std::string data = std::string("data/") + target + "/" + (command ? command : "ping") + "=" + value;
        client.send(kratest::packetOf(data, value, "client", target, KRA_MSG_REQUEST));
        KRAMessage* answer = client.receive();
        std::string got = answer ? kratest::at(answer, "/data/" + target + "/value") : "";
        if (answer)
            answer->destroy();
        return got == "value=" + value ? value : std::string();
    }

    kratest::TestRouter router;
    kratest::TestClient client;
};

void callOut(benchmark::State& state, const char* command)
{
    CallOutPath path;
    measure(state, [&](int n) { return path.call(n, command) == std::to_string(n); });
}

void BM_Runtime_CallOutAsync(benchmark::State& state)
{
    callOut(state, "forward");
}

void BM_Runtime_CallOutSync(benchmark::State& state)
{
    callOut(state, "ping");
}

void BM_HandWritten_FuncOpDirect(benchmark::State& state)
{
    callOut(state, nullptr);
}

bool sameCallOut()
{
    CallOutPath path;
    return path.call(1, "forward") == "1" && path.call(2, "ping") == "2" &&
           path.call(3, nullptr) == "3";
}

BENCHMARK(BM_Runtime_CallOutAsync)->UseRealTime();
BENCHMARK(BM_Runtime_CallOutSync)->UseRealTime();
BENCHMARK(BM_HandWritten_FuncOpDirect)->UseRealTime();
// ---- end of operators that call out

// Every row answers one request with one answer carrying the request's text:
// the runtime and the hand-written relay both answer "ping", the floor gives
// the request's bytes back unchanged.
bool sameWork()
{
    bool same = true;
    {
        RuntimePath path;
        same = same && path.call(1) == kAnswer;
    }
    {
        Relay relay(0);
        same = same && relay.messageRoundTrip(1) == kAnswer;
    }
    {
        std::string bytes = encodedRequest();
        Relay relay(bytes.size());
        std::string answer;
        same = same && relay.bytesRoundTrip(bytes, &answer) && answer == bytes;
    }
    {
        PoolPath path(1);
        same = same && path.call(1) == kAnswer && path.call(2) == kAnswer && path.processes() == 1;
    }
    same = same && sameEcho();
    same = same && sameDirectorWork();
    same = same && sameGreeting();
    same = same && sameCallOut();
    if (!same)
        fprintf(stderr, "the rows do not all answer the request\n");
    return same;
}

} // namespace
} // namespace krabench

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, &krabench::sameWork);
}
