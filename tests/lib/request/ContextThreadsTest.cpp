// A request context used by two threads at once: the loop thread tells it a
// completed write, a raw read or a reply while a caller thread ends the
// request (a monitor replaced by its stop, a caller's abort).
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kralibtest;

namespace {

// Pauses inside each event and touches itself afterwards: a context ended
// (and this answer deleted) under a running event shows as a use after free.
class SlowAnswer : public KRARequestComplexAnswer {
public:
    explicit SlowAnswer(std::atomic<bool>* entered, int pauseMs = 2)
        : m_entered(entered), m_pauseMs(pauseMs)
    {}
    int parse(KRARequestContext*, KRAMessageIterator*) override { return pause(); }
    int writeFinished(KRARequestContext*) override { return pause() == kMore ? 0 : -1; }
    int readFinished(KRARequestContext*, char*, int len, int* used) override
    {
        *used = len;
        return pause();
    }

private:
    int pause()
    {
        m_entered->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
        ++m_events;
        return m_events > 0 ? kMore : 0;
    }
    std::atomic<bool>* m_entered;
    int m_pauseMs;
    int m_events = 0;
};

enum class Event { kWrite, kRead, kReply };

// Sends one request whose answer is slow, runs the event on a second thread
// and ends the request from this one as soon as the event has begun.
void endDuringEvent(Event event)
{
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    std::atomic<bool> entered{false};
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    KRAMessageIteratorPtr it(agent.beginCommand("ping"));
    ASSERT_EQ(0, agent.endCommandWithAnswer(new SlowAnswer(&entered)));
    // The reference a pipe holds while it tells the context.
    KRATaskHandler* told = state->handlerOf(0);
    ASSERT_TRUE(told);
    std::thread loop([&] {
        char bytes[16] = {};
        int used = 0;
        switch (event) {
        case Event::kWrite: told->writeFinished(); break;
        case Event::kRead: told->readFinished(bytes, sizeof bytes, &used); break;
        case Event::kReply: told->handle(TreeBuilder::packet("data{vem{ok}}")); break;
        }
        told->destroy();
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    KRARequestContext* context = handler->getContext();
    context->clearContext();
    loop.join();
    EXPECT_TRUE(context->isFinished());
    EXPECT_EQ("start finish", handler->joined());
}

} // namespace

TEST(ContextThreadsTest, RequestEndedByAnotherThreadDuringAnEvent)
{
    // Each round is one chance for the ending to overlap the running event.
    for (int round = 0; round < 20; ++round) {
        for (Event event : {Event::kWrite, Event::kRead, Event::kReply}) {
            SCOPED_TRACE(round);
            endDuringEvent(event);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// The time-out falls due while another thread is inside an event of the
// request: it is not lost, it ends the request once the event returned.
TEST(ContextThreadsTest, TimeoutDueDuringAnEventStillEndsTheRequest)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    auto state = std::make_shared<CaptureState>();
    PingAgent agent(node.get());
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    std::atomic<bool> entered{false};
    agent.connect(new CaptureConnection(state))->timeout(1, false)->async(handler.get(), nullptr);
    KRAMessageIteratorPtr it(agent.beginCommand("ping"));
    ASSERT_EQ(0, agent.endCommandWithAnswer(new SlowAnswer(&entered, 2500)));
    KRATaskHandler* told = state->handlerOf(0);
    ASSERT_TRUE(told);
    std::thread loop([&] {
        told->writeFinished();
        told->destroy();
    });
    loop.join();
    ASSERT_TRUE(
        eventually([&] { return handler->joined().find("finish") != std::string::npos; }, 10000));
    EXPECT_EQ("start error:-2:The request was timeouted finish", handler->joined());
}
