// The event-loop binding of a descriptor pipe: requests and replies through
// a running loop, the write watch, closing on end of file or on demand.
#include "PipeTestSupport.h"
#include "support/TestSupport.h"

#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAEventLoopPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <future>

using namespace pipetest;

namespace {

class WriteCountingPipe : public KRAEventLoopPipe<KRAIOPipe> {
public:
    int writeEvent(int fd) override
    {
        ++writeEvents;
        return KRAEventLoopPipe<KRAIOPipe>::writeEvent(fd);
    }
    // Runs on the loop thread as a read step begins, before its receive;
    // set before the loop starts.
    std::function<void()> beforeRead;
    int read() override
    {
        if (beforeRead)
            beforeRead();
        return KRAEventLoopPipe<KRAIOPipe>::read();
    }
    std::atomic<int> writeEvents{0};
};

// Arms raw mode on the pipe when its request has left, as a stream command
// does, so that the peer's switch finds it armed.
class ArmingHandler : public RecordingHandler {
public:
    explicit ArmingHandler(KRAPipe* pipe) : m_pipe(pipe) {}
    void writeFinished() override
    {
        if (!m_armed.exchange(true))
            m_pipe->startRawMode(this);
        RecordingHandler::writeFinished();
    }

private:
    KRAPipe* m_pipe;
    std::atomic<bool> m_armed{false};
};

#if defined(__SANITIZE_ADDRESS__)
#define LOOP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOOP_TEST_ASAN 1
#endif
#endif

#ifdef LOOP_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Heap bytes this process holds (freed memory not counted, also not what
// AddressSanitizer keeps in quarantine).
size_t heapInUse()
{
#ifdef LOOP_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A request whose "data/message" carries payload and its id, so a reader can
// tell that it arrived whole.
KRAMessage* makePayloadMessage(const std::string& id, const std::string& payload)
{
    KRAMessage* message = makeMessage(KRA_PROTOCOL_VERSION, id, {"data"});
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor->seek("data") != 0 || cursor->putValue(payload + id, "message") != 0)
        std::abort();
    return message;
}

struct LoopFixture : public ::testing::Test {
    void SetUp() override
    {
        loop = new KRAEventLoop("pipes");
        ASSERT_EQ(0, KRAIOPipe::createPipes(localFd, peerFd, true));
        pipe.reset(new WriteCountingPipe);
        pipe->attach(localFd, localFd);
        pipe->setMessageType(true);
        peer.reset(new RecordingPipe);
        peer->attach(peerFd, peerFd);
        peer->setMessageType(true);
    }
    void TearDown() override
    {
        loop->stopLoopThread();
        if (pipe)
            pipe->close(0);
        pipe.reset();
        peer.reset();
        loop->destroy();
    }
    // The peer answers the next request with a reply carrying its id.
    void answerOne(const char* replyTarget = nullptr)
    {
        KRAMessage* request = nullptr;
        ASSERT_EQ(0, peer->readMessage(request));
        KRAMessage* reply = makeMessage(KRA_PROTOCOL_VERSION, messageId(request));
        if (replyTarget)
            reply->setTarget(replyTarget);
        request->destroy();
        ASSERT_EQ(0, peer->writeMessage(reply));
    }

    KRAEventLoop* loop = nullptr;
    int localFd = -1;
    int peerFd = -1;
    Ref<WriteCountingPipe> pipe;
    Ref<RecordingPipe> peer;
};

} // namespace

TEST_F(LoopFixture, RequestAndReplyThroughTheLoop)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());
    Ref<RecordingHandler> handler(new RecordingHandler);
    KRATaskId id;
    ASSERT_EQ(0, pipe->post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), &id, true));
    answerOne();
    ASSERT_TRUE(eventually([&] { return handler->handled.load() == 1; }));
    EXPECT_EQ(id.getMessageId(), handler->idsSeen().at(0));
    // Told when the request left: on the loop thread's next writable event,
    // which may come after the reply was handled.
    EXPECT_TRUE(eventually([&] { return handler->writesFinished.load() == 1; }));
}

TEST_F(LoopFixture, SmallMessagesLeaveFromThePostingThread)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());
    Ref<RecordingHandler> handler(new RecordingHandler);
    KRATaskId id;
    ASSERT_EQ(0, pipe->post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), &id, true));
    KRAMessage* received = nullptr;
    ASSERT_EQ(0, peer->readMessage(received));
    received->destroy();
    // Its handler still learns of it on the loop thread.
    ASSERT_TRUE(eventually([&] { return handler->writesFinished.load() == 1; }));
    EXPECT_NE(std::this_thread::get_id(), handler->finishedOn);
}

TEST_F(LoopFixture, WriteDescriptorIsWatchedOnlyWhileOutputWaits)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, pipe->writeEvents.load());
    // Too large for the socket: the rest waits for writable events.
    KRAMessage* large = makeMessage(KRA_PROTOCOL_VERSION, "w1", {"data"});
    {
        KRAMessageIteratorPtr cursor(large->newIterator());
        ASSERT_EQ(0, cursor->seek("data"));
        ASSERT_EQ(0, cursor->putValue(std::string(4 << 20, 'x'), "message"));
    }
    ASSERT_EQ(0, pipe->post(large));
    KRAMessage* received = nullptr;
    ASSERT_EQ(0, peer->readMessage(received));
    received->destroy();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int settled = pipe->writeEvents.load();
    EXPECT_GE(settled, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(settled, pipe->writeEvents.load()); // not watched any more
}

TEST_F(LoopFixture, MessagesPostedFromManyThreadsAllArrive)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());
    const int perThread = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&]() {
            for (int i = 0; i < perThread; ++i) {
                ASSERT_EQ(0, pipe->post(makeMessage(KRA_PROTOCOL_VERSION)));
                if (i % 50 == 0)
                    std::this_thread::yield();
            }
        });
    }
    int got = 0;
    for (; got < 4 * perThread; ++got) {
        KRAMessage* message = nullptr;
        ASSERT_EQ(0, peer->readMessage(message));
        message->destroy();
    }
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_EQ(4 * perThread, got);
}

TEST_F(LoopFixture, PeerClosingClosesThePipeWithMinusOne)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    Ref<RecordingHandler> handler(new RecordingHandler);
    KRATaskId id;
    ASSERT_EQ(0, pipe->post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), &id, false));
    ASSERT_EQ(0, loop->startLoopThread());
    peer.reset();
    ASSERT_TRUE(eventually([&] { return handler->aborts.load() == 1; }));
    EXPECT_EQ(-1, handler->lastAbort.load());
    EXPECT_FALSE(pipe->isConnected());
    EXPECT_EQ(nullptr, loop->getHandler(localFd));
    EXPECT_EQ(nullptr, pipe->getLoop());
}

TEST_F(LoopFixture, ForceCloseFromAnotherThreadClosesOnTheLoop)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    Ref<RecordingHandler> handler(new RecordingHandler);
    ASSERT_EQ(0, pipe->subscribe("events", handler.get()));
    ASSERT_EQ(0, loop->startLoopThread());
    KRAMessage* subscription = nullptr;
    ASSERT_EQ(0, peer->readMessage(subscription)); // the "subscribe" message
    subscription->destroy();
    pipe->closeHandle(localFd);
    ASSERT_TRUE(eventually([&] { return handler->aborts.load() == 1; }));
    EXPECT_EQ(-1, handler->lastAbort.load());
    EXPECT_EQ(nullptr, loop->getHandler(localFd));
}

TEST_F(LoopFixture, CloseWithoutLoopDoesNothing)
{
    Ref<RecordingHandler> handler(new RecordingHandler);
    ASSERT_EQ(0, pipe->subscribe("events", handler.get()));
    EXPECT_EQ(0, pipe->close(-1));
    EXPECT_EQ(0, handler->aborts.load());
    EXPECT_TRUE(pipe->isConnected());
}

TEST_F(LoopFixture, RawWriteReportsItsEnd)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());
    Ref<RecordingHandler> writer(new RecordingHandler);
    static char data[] = "raw bytes!";
    ASSERT_EQ(0, pipe->startRawWrite(writer.get(), data, 10));
    char out[10];
    EXPECT_EQ(10, peer->read(out, 10));
    EXPECT_EQ(0, memcmp(out, data, 10));
    ASSERT_TRUE(eventually([&] { return writer->writesFinished.load() == 1; }));
    EXPECT_NE(std::this_thread::get_id(), writer->finishedOn);
}

TEST_F(LoopFixture, RawReaderArmedLaterGetsTheHeldBytesAtOnce)
{
    ASSERT_EQ(0, pipe->initialize(loop));
    Ref<RecordingHandler> modeHandler(new RecordingHandler);
    ASSERT_EQ(0, pipe->startRawMode(modeHandler.get()));
    ASSERT_EQ(0, loop->startLoopThread());
    Ref<KRAMessage> sw(makeMessage(KRA_PROTOCOL_VERSION, "sw", {"data", "switch_to_raw"}));
    ASSERT_TRUE(writeAll(peerFd, binaryBytes(sw.get()) + "held bytes"));
    ASSERT_TRUE(eventually([&] { return modeHandler->writesFinished.load() == 1; }));
    Ref<RecordingHandler> reader(new RecordingHandler);
    reader->want = 10;
    ASSERT_EQ(0, pipe->startRawRead(reader.get()));
    ASSERT_TRUE(eventually([&] { return reader->rawCalls.load() == 1; }));
    EXPECT_EQ("held bytes", reader->raw);
}

// The loop's read step has begun (other bytes woke it) when a request
// leaves from another thread, and its receive takes the peer's switch too:
// the request's completion, which arms raw mode, is still told before the
// switch is parsed, so the switch is not taken for an ordinary reply.
TEST_F(LoopFixture, SwitchReadInAStepBegunBeforeItsRequestLeftFindsRawModeArmed)
{
    std::promise<void> stepBegun;
    std::promise<void> resume;
    std::shared_future<void> resumed(resume.get_future());
    std::atomic<bool> first{true};
    pipe->beforeRead = [&] {
        if (!first.exchange(false))
            return;
        stepBegun.set_value();
        resumed.wait_for(std::chrono::seconds(20)); // a failed check must not hold the loop
    };
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());
    Ref<KRAMessage> greeting(makeMessage(KRA_PROTOCOL_VERSION, "greeting"));
    ASSERT_TRUE(writeAll(peerFd, binaryBytes(greeting.get())));
    ASSERT_EQ(std::future_status::ready,
              stepBegun.get_future().wait_for(std::chrono::seconds(10)));
    Ref<ArmingHandler> handler(new ArmingHandler(pipe.get()));
    KRATaskId id;
    ASSERT_EQ(0, pipe->post(makeMessage(KRA_PROTOCOL_VERSION), handler.get(), &id, true));
    KRAMessage* request = nullptr;
    ASSERT_EQ(0, peer->readMessage(request));
    Ref<KRAMessage> sw(
        makeMessage(KRA_PROTOCOL_VERSION, messageId(request), {"data", "switch_to_raw"}));
    request->destroy();
    ASSERT_TRUE(writeAll(peerFd, binaryBytes(sw.get())));
    resume.set_value();
    // The command's completion, then the switch.
    ASSERT_TRUE(eventually([&] { return handler->writesFinished.load() == 2; }));
    EXPECT_EQ(0, handler->handled.load());
    EXPECT_TRUE(pipe->isRawMode());
    pipe->endRawMode();
}

TEST_F(LoopFixture, DescriptorsBeyondSelectAreRefusedThereAndWatchedByEpoll)
{
    EXPECT_EQ(0, kratest::runInChild([&] {
                  struct rlimit limit = {4096, 4096};
                  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
                  int high = fcntl(localFd, F_DUPFD_CLOEXEC, 1500);
                  ASSERT_GE(high, 1024);
                  // select() cannot watch it; epoll can.
                  KRAEventLoop* selecting =
                      new KRAEventLoop("select", KRAEventLoop::Backend::Select);
                  Ref<WriteCountingPipe> far(new WriteCountingPipe);
                  far->attach(high, high);
                  EXPECT_EQ(-1, far->initialize(selecting));
                  EXPECT_EQ(nullptr, far->getLoop());
                  EXPECT_EQ(nullptr, selecting->getHandler(high));
                  selecting->destroy();
                  ASSERT_EQ(KRAEventLoop::Backend::Epoll, loop->getBackend());
                  EXPECT_EQ(0, far->initialize(loop));
                  EXPECT_EQ(loop, far->getLoop());
                  far->close(0);
              }));
}

// A peer that does not read: once the socket and the out queue are full,
// posts fail whole (the caller keeps the message), the heap stays near the
// limit, the limit is logged once, and when the peer reads again every
// accepted message arrives whole and in order.
TEST_F(LoopFixture, OutQueueLimitRefusesPostsWhileThePeerDoesNotRead)
{
    const size_t kLimit = 2 << 20;
    const std::string payload(1000, 'p');
    pipe->setQueueLimit(kLimit);
    kratest::TempDir dir;
    EXPECT_IN_CHILD({
        int capture = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(2, dup2(capture, 2));
        close(capture);
        debug_level = KRA_LOG_WARNING;
        ASSERT_EQ(0, pipe->initialize(loop));
        ASSERT_EQ(0, loop->startLoopThread());
        size_t before = heapInUse();

        // Unbounded, these 20000 posts would hold some 80 MiB.
        std::vector<std::string> accepted;
        int refused = 0;
        KRAMessage* next = nullptr;
        for (int i = 0; i < 20000 && refused < 500; ++i) {
            std::string id = "m" + std::to_string(accepted.size());
            if (!next)
                next = makePayloadMessage(id, payload);
            if (pipe->post(next) == 0) {
                accepted.push_back(id);
                next = nullptr;
                continue;
            }
            // Refused: nothing queued, the message is still ours to post again.
            ++refused;
            EXPECT_NE(nullptr, strstr(getErrorMessage(), "limit")) << getErrorMessage();
            if (refused == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (next)
            next->destroy();
        EXPECT_EQ(500, refused);
        EXPECT_LE(pipe->getQueuedBytes(), kLimit);
        EXPECT_LT(heapInUse(), before + kLimit + (4 << 20)) << accepted.size() << " accepted";

        for (size_t i = 0; i < accepted.size(); ++i) {
            KRAMessage* received = nullptr;
            ASSERT_EQ(0, peer->readMessage(received)) << i;
            KRAMessageIteratorPtr cursor(received->newIterator());
            std::string text;
            EXPECT_EQ(0, cursor->getValue(&text, "/data/message"));
            EXPECT_EQ(accepted[i], messageId(received));
            EXPECT_EQ(payload + accepted[i], text);
            cursor.reset();
            received->destroy();
        }
        EXPECT_TRUE(eventually([&] { return pipe->getQueuedBytes() == 0; }));
        ASSERT_EQ(0, pipe->post(makePayloadMessage("after", payload)));
        KRAMessage* received = nullptr;
        ASSERT_EQ(0, peer->readMessage(received));
        EXPECT_EQ("after", messageId(received));
        received->destroy();

        loop->stopLoopThread();
        std::string log = kratest::readFile(dir.file("stderr"));
        size_t first = log.find("out queue reached its limit");
        EXPECT_NE(std::string::npos, first) << log;
        EXPECT_EQ(std::string::npos, log.find("out queue reached its limit", first + 1)) << log;
    });
}

// Eight threads post to a peer that reads slowly, at the default out-queue
// limit: the refusals fail on several threads at once. Each thread's first
// refusal names the full queue, and every accepted message arrives whole
// and in the order its thread posted it.
TEST_F(LoopFixture, ThreadsRefusedAtOnceAtTheQueueLimitKeepTheirOrder)
{
    const int kThreads = 8;
    const int kPerThread = 5000;
    auto idOf = [](int thread, int step) {
        return std::to_string(thread) + "." + std::to_string(step);
    };
    auto payloadOf = [](int thread, int step) {
        return std::string(50 + size_t(step * 131 + thread * 977) % 1801, char('a' + thread));
    };
    ASSERT_EQ(KRAPipe::kDefaultQueueLimit, pipe->getQueueLimit());
    ASSERT_EQ(0, pipe->initialize(loop));
    ASSERT_EQ(0, loop->startLoopThread());

    std::vector<std::vector<int>> accepted(kThreads);
    std::vector<std::string> firstRefusal(kThreads);
    std::atomic<bool> refused{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int step = 0; step < kPerThread; ++step) {
                KRAMessage* message = makePayloadMessage(idOf(t, step), payloadOf(t, step));
                if (pipe->post(message) == 0) {
                    accepted[t].push_back(step);
                    continue;
                }
                message->destroy();
                if (firstRefusal[t].empty())
                    firstRefusal[t] = getErrorMessage();
                refused = true;
            }
        });
    }

    // Reads only once the queue is full, then slowly, until the closing
    // message posted after every poster ended.
    std::vector<std::vector<int>> received(kThreads);
    int broken = 0;
    std::thread reader([&] {
        eventually([&] { return refused.load(); }, std::chrono::seconds(60));
        for (int count = 1;; ++count) {
            KRAMessage* message = nullptr;
            if (peer->readMessage(message) != 0) {
                ++broken;
                return;
            }
            std::string id = messageId(message);
            KRAMessageIteratorPtr cursor(message->newIterator());
            std::string text;
            cursor->getValue(&text, "/data/message");
            cursor.reset();
            message->destroy();
            if (id == "end")
                return;
            int thread = -1;
            int step = -1;
            if (std::sscanf(id.c_str(), "%d.%d", &thread, &step) != 2 || thread < 0 ||
                thread >= kThreads || text != payloadOf(thread, step) + id) {
                ++broken;
                continue;
            }
            received[thread].push_back(step);
            if (count % 200 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (std::thread& poster : posters)
        poster.join();
    KRAMessage* end = makePayloadMessage("end", "");
    EXPECT_TRUE(eventually([&] { return pipe->post(end) == 0; }, std::chrono::seconds(60)));
    reader.join();

    EXPECT_TRUE(refused.load());
    EXPECT_EQ(0, broken);
    for (int t = 0; t < kThreads; ++t) {
        if (!firstRefusal[t].empty()) {
            EXPECT_EQ(0u, firstRefusal[t].rfind("pipe out queue full", 0)) << firstRefusal[t];
        }
        EXPECT_EQ(accepted[t], received[t]) << "thread " << t;
    }
}
