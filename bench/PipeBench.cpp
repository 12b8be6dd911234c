// Message pipes under load: receiving bursts of binary packets through the
// event loop (libevent's bufferevent with the same framing as reference), and
// a synchronous request/reply over a local socket against a raw ping-pong.
#include "BenchSupport.h"
#include "common/FileDescriptors.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRANamedPipe.h"
#include "connection/KRANamedPipeListener.h"
#include "connection/KRAPipeSyncConnection.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <benchmark/benchmark.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Total packets sent per benchmark iteration; bursts() splits this count into bursts, and
// sendBursts() derives the per-burst count from it.
const int kMessages = 100000;

// 10^5 binary packets of 100 to 200 bytes, encoded once.
const std::vector<std::string>& packets()
{
    // Built on the first call and kept for the process, so every receive benchmark and both burst
    // sizes reuse the same encoded bytes.
    static std::vector<std::string> all;
    if (all.empty()) {
        for (int i = 0; i < kMessages; ++i) {
            // The first argument cycles through 40 to 129 (i = 3 gives 40 + 111 % 90 = 61), and
            // each packet gets its index as its string argument.
            KRAMessage* message = krabench::newPacket(40 + (i * 37) % 90, std::to_string(i));
            all.push_back(krabench::binaryBytes(message));
            message->destroy();
        }
    }
    return all;
}

std::vector<std::string> bursts(int perBurst)
{
    std::vector<std::string> out;
    const std::vector<std::string>& all = packets();
    // Groups perBurst consecutive packets into one string: 1000 per burst gives 100 bursts, and
    // 100000 gives a single burst holding every packet.
    for (int i = 0; i < kMessages; i += perBurst) {
        std::string burst;
        for (int j = i; j < i + perBurst && j < kMessages; ++j)
            burst += all[j];
        out.push_back(std::move(burst));
    }
    return out;
}

// Every byte out, through the library's whole-write; a benchmark cannot go on without.
void writeAll(int fd, const std::string& bytes)
{
    // Any short write aborts the whole run.
    if (Write(fd, bytes.data(), int(bytes.size())) != int(bytes.size()))
        abort();
}

void waitFor(const std::atomic<long>& counter, long target)
{
    // Spins with yield rather than blocking; the acquire load pairs with the release increments
    // made on the reader's thread.
    while (counter.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

// Writes each burst and waits until the reader has taken all of it; the
// number of messages received so far.
long sendBursts(const std::vector<std::string>& input, int fd, const std::atomic<long>& received,
                long total)
{
    // Recovers the burst size from the burst count, e.g. 100 bursts give 100000 / 100 = 1000
    // messages each.
    int perBurst = kMessages / static_cast<int>(input.size());
    for (const std::string& burst : input) {
        writeAll(fd, burst);
        // The reader's counter is never reset between iterations, so the target keeps growing with
        // it and total carries across calls.
        total += perBurst;
        waitFor(received, total);
    }
    return total;
}

void setCounters(benchmark::State& state, long messages)
{
    // The cost per message is the inverse: 1e9 / msgs/s nanoseconds.
    state.counters["msgs/s"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

// ---- receiving bursts ----

class CountingPipe : public KRAEventLoopPipe<KRAIOPipe> {
public:
    // Runs on the loop thread for each message received; it destroys the message and counts it
    // with a release add that waitFor() on the sending thread observes.
    void defaultHandler(KRAMessage* message) override
    {
        message->destroy();
        received.fetch_add(1, std::memory_order_release);
    }
    std::atomic<long> received{0};
};

void BM_LoopPipeReceive(benchmark::State& state)
{
    std::vector<std::string> input = bursts(static_cast<int>(state.range(0)));
    KRAEventLoop* loop = new KRAEventLoop("bench");
    int local = -1;
    int peer = -1;
    // local goes to the event-loop pipe and peer is the end the benchmark writes bursts into.
    if (KRAIOPipe::createPipes(local, peer, false) != 0)
        abort();
    CountingPipe* pipe = new CountingPipe;
    // The same descriptor serves as both read and write handle.
    pipe->attach(local, local);
    pipe->setMessageType(true);
    // The pipe is initialized on the loop before the loop thread starts; either failing aborts the
    // run.
    if (pipe->initialize(loop) != 0 || loop->startLoopThread() != 0)
        abort();
    long total = 0;
    // Each iteration pushes all 10^5 packets through and returns only after the handler has
    // counted every one.
    for (auto _ : state)
        total = sendBursts(input, peer, pipe->received, total);
    setCounters(state, total);
    // The loop thread is stopped before the pipe is closed and destroyed, so no handler runs on a
    // pipe being torn down.
    loop->stopLoopThread();
    pipe->close(0);
    pipe->destroy();
    close(peer);
    loop->destroy();
}

// The same stream read by a libevent bufferevent, cut with the same framing
// rule and parsed into the same messages.
struct LibeventReader {
    std::atomic<long> received{0};

    // Reads the 32-bit field at offset 16 and rounds: a field of 100 gives ((100 + 12) & ~7) + 16
    // = 112 + 16 = 128 bytes, and 101 gives 113 & ~7 = 112, so also 128.
    static int packetSize(const unsigned char* header)
    {
        int32_t root;
        memcpy(&root, header + 16, sizeof(root));
        return ((root + 12) & ~7) + 16;
    }

    static void onRead(struct bufferevent* event, void* context)
    {
        LibeventReader* reader = static_cast<LibeventReader*>(context);
        struct evbuffer* input = bufferevent_get_input(event);
        long got = 0;
        for (;;) {
            size_t held = evbuffer_get_length(input);
            // The length field ends at byte 20, so nothing can be framed with fewer bytes
            // buffered.
            if (held < 20)
                break;
            int size = packetSize(evbuffer_pullup(input, 20));
            if (held < static_cast<size_t>(size))
                break;
            // Pulls the whole packet into one contiguous block so the factory parses it in place;
            // the bytes are drained only after the message is destroyed.
            char* bytes = reinterpret_cast<char*>(evbuffer_pullup(input, size));
            KRAMessage* message = KRAMsgFactory::createNew(bytes, size);
            if (!message)
                abort();
            message->destroy();
            evbuffer_drain(input, size);
            ++got;
        }
        // One atomic add per callback instead of one per message.
        reader->received.fetch_add(got, std::memory_order_release);
    }
};

void BM_LibeventReceive(benchmark::State& state)
{
    std::vector<std::string> input = bursts(static_cast<int>(state.range(0)));
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        abort();
    evutil_make_socket_nonblocking(ends[0]);
    struct event_config* config = event_config_new();
    // With epoll and poll excluded, the base is built on one of libevent's remaining backends.
    event_config_avoid_method(config, "epoll");
    event_config_avoid_method(config, "poll");
    struct event_base* base = event_base_new_with_config(config);
    event_config_free(config);
    LibeventReader reader;
    struct bufferevent* event = bufferevent_socket_new(base, ends[0], BEV_OPT_CLOSE_ON_FREE);
    bufferevent_setcb(event, LibeventReader::onRead, nullptr, nullptr, &reader);
    bufferevent_enable(event, EV_READ);
    std::atomic<bool> stop{false};
    // Each EVLOOP_ONCE pass returns after one round of events, so the stop flag is checked between
    // passes.
    std::thread runner([&]() {
        while (!stop.load())
            event_base_loop(base, EVLOOP_ONCE);
    });
    long total = 0;
    for (auto _ : state)
        total = sendBursts(input, ends[1], reader.received, total);
    setCounters(state, total);
    stop = true;
    // A single byte is under the 20-byte minimum, so onRead leaves it buffered and counts nothing,
    // but the loop returns and the runner sees stop.
    writeAll(ends[1], std::string(1, '\0')); // wakes the loop once more
    runner.join();
    bufferevent_free(event);
    event_base_free(base);
    close(ends[1]);
}

// ---- synchronous round trip ----

// The peer of every round trip: answers each request on fd with a reply of
// the same id through a blocking pipe, until the link ends.
void echoMessages(int fd)
{
    // Reads requests until readMessage fails, e.g. when the other end closes, then writes each
    // request message back, so the reply carries the same id.
    KRAIOPipe* pipe = new KRAIOPipe;
    pipe->attach(fd, fd);
    pipe->setMessageType(true);
    KRAMessage* request = nullptr;
    while (pipe->readMessage(request) == 0) {
        if (pipe->writeMessage(request) != 0)
            break;
        // The written message is no longer held here, and the next read starts from an empty
        // pointer.
        request = nullptr;
    }
    pipe->destroy();
}

// Answers every request with a reply of the same id, one thread per client.
class EchoListener : public KRANamedPipeListener {
public:
    // Each worker ends only when its link ends, so the listener must be deleted after its clients
    // have closed.
    ~EchoListener() override
    {
        for (std::thread& worker : m_workers)
            worker.join();
    }
    int newClient(int fd) override
    {
        // Captures fd by value; the thread outlives this call.
        m_workers.emplace_back([fd]() { echoMessages(fd); });
        return 0;
    }

private:
    std::vector<std::thread> m_workers;
};

void BM_SyncRoundTrip(benchmark::State& state)
{
    // mkdtemp rewrites the XXXXXX in place, which is why this is a writable array.
    char directory[] = "/tmp/krabench-XXXXXX";
    if (!mkdtemp(directory))
        abort();
    std::string path = std::string(directory) + "/agent.sock";
    KRAEventLoop* loop = new KRAEventLoop("bench");
    EchoListener* listener = new EchoListener;
    if (listener->listen(KRANamedPipeAddress(path), loop) != 0 || loop->startLoopThread() != 0)
        abort();
    typedef KRAEventLoopPipe<KRANamedPipe> ClientPipe;
    ClientPipe* pipe = new ClientPipe;
    KRANamedPipeAddress address(path);
    if (pipe->connect(address) != 0)
        abort();
    pipe->setMessageType(true);
    if (pipe->initialize(loop) != 0)
        abort();
    KRAPipeSyncConnection* connection = new KRAPipeSyncConnection(pipe);
    KRAMessage* request = krabench::newPacket(100, "0");
    long trips = 0;
    for (auto _ : state) {
        KRATaskId id;
        // Posts a copy so the one template request serves every trip; post fills in id for the
        // wait.
        if (connection->post(request->copy(false), id) != 0)
            abort();
        KRAMessage* reply = connection->waitForMsg(id);
        if (!reply)
            abort();
        reply->destroy();
        // Drops the connection's record of this id once its reply has been taken.
        connection->forgetMsg(id, 0);
        ++trips;
    }
    state.counters["trips/s"] =
        benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(krabench::binaryBytes(request).size());
    request->destroy();
    delete connection;
    // Closing the read handle detaches the pipe from the loop; getLoop() turns null once that is
    // done, and only then may the pipe be destroyed.
    pipe->closeHandle(pipe->getReadHandle());
    while (pipe->getLoop())
        std::this_thread::yield();
    pipe->destroy();
    loop->stopLoopThread();
    // Deleted after the loop stops; its destructor joins the echo thread, which ends because the
    // client link was closed.
    delete listener;
    loop->destroy();
    unlink(path.c_str());
    rmdir(directory);
}

// What a user without the loop would write: a blocking pipe's writeMessage
// and readMessage on the calling thread, against the same peer.
void BM_IOPipeRoundTrip(benchmark::State& state)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        abort();
    // Captures ends by reference; ends lives until peer is joined.
    std::thread peer([&]() { echoMessages(ends[1]); });
    KRAIOPipe* pipe = new KRAIOPipe;
    pipe->attach(ends[0], ends[0]);
    pipe->setMessageType(true);
    KRAMessage* request = krabench::newPacket(100, "0");
    long trips = 0;
    for (auto _ : state) {
        // A fresh copy is written each trip, so request stays intact for later trips.
        if (pipe->writeMessage(request->copy(false)) != 0)
            abort();
        KRAMessage* reply = nullptr;
        if (pipe->readMessage(reply) != 0 || !reply)
            abort();
        reply->destroy();
        ++trips;
    }
    state.counters["trips/s"] =
        benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
    request->destroy();
    pipe->destroy(); // closes ends[0]: the peer reads the end of the link
    peer.join();
}

// The floor: the same number of bytes bounced over a socket pair.
void BM_RawPingPong(benchmark::State& state)
{
    KRAMessage* request = krabench::newPacket(100, "0");
    const std::string bytes = krabench::binaryBytes(request);
    request->destroy();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        abort();
    std::thread echo([&]() {
        // Reads exactly one packet's worth before replying, since a stream socket may deliver it
        // in pieces.
        std::string buffer(bytes.size(), '\0');
        for (;;) {
            size_t got = 0;
            while (got < buffer.size()) {
                ssize_t n = read(ends[1], &buffer[got], buffer.size() - got);
                // A read of zero after the shutdown below ends the echo thread.
                if (n <= 0)
                    return;
                got += n;
            }
            writeAll(ends[1], buffer);
        }
    });
    std::string back(bytes.size(), '\0');
    long trips = 0;
    for (auto _ : state) {
        writeAll(ends[0], bytes);
        size_t got = 0;
        while (got < back.size()) {
            ssize_t n = read(ends[0], &back[got], back.size() - got);
            if (n <= 0)
                abort();
            got += n;
        }
        ++trips;
    }
    state.counters["trips/s"] =
        benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    // Shutting down both directions makes the echo thread's read return zero so that join returns.
    shutdown(ends[0], SHUT_RDWR);
    echo.join();
    close(ends[0]);
    close(ends[1]);
}

} // namespace

// The argument is packets per burst; real time is used because the receiving happens on other
// threads.
BENCHMARK(BM_LoopPipeReceive)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibeventReceive)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IOPipeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Fixed counts, for counting system calls per round trip (strace -c -f).
BENCHMARK(BM_SyncRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
// A fixed iteration count gives every run the same number of round trips.
BENCHMARK(BM_IOPipeRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// BENCHMARK_MAIN supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
