// Timers of the event loop, driven by a replaceable clock through getTimeout().
#include "LoopBackends.h"
#include "connection/KRAEventLoop.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Records each call's arguments together with the timer's next at the moment of the call, so a
// test can check whether it was rescheduled before the callback.
struct Firing {
    long lateness;
    unsigned int missed;
    time_t nextAtCall;
};

class RecordingTimer : public KRATimeoutHandler {
public:
    // once is inherited; a timer built without the periodic flag fires a single time and leaves
    // the queue.
    explicit RecordingTimer(bool periodic = false) { once = !periodic; }
    void timeoutEvent(long lateness, unsigned int missed) override
    {
        firings.push_back({lateness, missed, next});
        if (onFire)
            onFire();
    }
    std::vector<Firing> firings;
    std::function<void()> onFire;
};

// Timers are the loop's own, whatever waits for descriptors: both back ends.
class EventLoopTimers : public ::testing::TestWithParam<KRAEventLoop::Backend> {
protected:
    void SetUp() override
    {
        // Set before any timer exists, because set() derives next from the fake clock's current
        // time.
        clock.set(1000000);
        loop = new KRAEventLoop("timers", GetParam());
    }
    void TearDown() override { loop->destroy(); }
    kratest::FakeClock clock;
    KRAEventLoop* loop = nullptr;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, EventLoopTimers, kratest::loopBackends(), kratest::backendName);

TEST_P(EventLoopTimers, EmptyQueueMeansNoTimeoutAndDueTimeIsTheWait)
{
    // -1 means no timer is queued, so the loop may wait indefinitely.
    EXPECT_EQ(-1, loop->getTimeout());
    RecordingTimer timer;
    timer.set(7, 0);
    EXPECT_EQ(clock.now() + 7, timer.next);
    loop->addHandler(&timer);
    EXPECT_EQ(7, loop->getTimeout());
    clock.advance(3);
    // getTimeout returns seconds until the earliest due time: 7 at first, then 7 - 3 = 4.
    EXPECT_EQ(4, loop->getTimeout());
    EXPECT_TRUE(timer.firings.empty());

    // An absolute start wins over the period.
    RecordingTimer atStart;
    // A non-zero second argument is an absolute due time, here now + 2, despite the period of 100.
    atStart.set(100, clock.now() + 2);
    loop->addHandler(&atStart);
    EXPECT_EQ(2, loop->getTimeout());
}

TEST_P(EventLoopTimers, PeriodicTimerLateBySeveralPeriodsRunsOnceWithMissedCount)
{
    RecordingTimer timer(true);
    timer.set(10, 0);
    loop->addHandler(&timer);
    time_t due = timer.next;
    clock.set(due + 25);
    // Due D, period 10, now D + 25: lateness 25, missed 25 / 10 = 2, next D + 30, so the wait is
    // 5.
    EXPECT_EQ(5, loop->getTimeout()); // next boundary after now: due + 30
    ASSERT_EQ(1u, timer.firings.size());
    EXPECT_EQ(25, timer.firings[0].lateness);
    EXPECT_EQ(2u, timer.firings[0].missed);
    EXPECT_EQ(due + 30, timer.next);
    // Rescheduled before its callback ran.
    EXPECT_EQ(due + 30, timer.firings[0].nextAtCall);
    loop->delHandler(&timer);
    EXPECT_EQ(-1, loop->getTimeout());
}

TEST_P(EventLoopTimers, OnceTimerLeavesQueueBeforeCallbackAndMayRearmThere)
{
    RecordingTimer timer;
    timer.set(5, 0);
    int rearms = 1;
    // Re-adds the timer exactly once from its own callback; on the second firing rearms has
    // reached 0.
    timer.onFire = [&] {
        if (rearms-- > 0)
            loop->addHandler(&timer);
    };
    loop->addHandler(&timer);
    clock.advance(5);
    // Had the fired timer stayed queued, re-arming would queue it twice.
    EXPECT_EQ(5, loop->getTimeout());
    ASSERT_EQ(1u, timer.firings.size());
    EXPECT_EQ(0, timer.firings[0].lateness);
    clock.advance(5);
    EXPECT_EQ(-1, loop->getTimeout());
    EXPECT_EQ(2u, timer.firings.size());
}

TEST_P(EventLoopTimers, TimerAddedTwiceRunsTwiceAndOneDeleteRemovesBoth)
{
    RecordingTimer timer;
    timer.set(3, 0);
    loop->addHandler(&timer);
    loop->addHandler(&timer);
    clock.advance(3);
    // Queued twice, a once timer fires twice when due and then leaves the queue completely.
    EXPECT_EQ(-1, loop->getTimeout());
    EXPECT_EQ(2u, timer.firings.size());

    RecordingTimer removed(true);
    removed.set(3, 0);
    loop->addHandler(&removed);
    loop->addHandler(&removed);
    // One delHandler removes both queued entries of the periodic timer.
    loop->delHandler(&removed);
    clock.advance(10);
    EXPECT_EQ(-1, loop->getTimeout());
    EXPECT_TRUE(removed.firings.empty());
}

TEST_P(EventLoopTimers, ClockSetBackShiftsEveryTimerOnce)
{
    RecordingTimer single, twice;
    single.set(50, 0);
    twice.set(60, 0);
    loop->addHandler(&single);
    loop->addHandler(&twice);
    loop->addHandler(&twice);
    EXPECT_EQ(50, loop->getTimeout());
    // Stepping the clock back 100 seconds moves every due time back 100 as well; twice, though
    // queued twice, is shifted only once, so next stays now + 60.
    clock.advance(-100);
    // Still 50 seconds away: the step back moved the due times with it.
    EXPECT_EQ(50, loop->getTimeout());
    EXPECT_EQ(clock.now() + 60, twice.next);
    clock.advance(49);
    EXPECT_EQ(1, loop->getTimeout());
    EXPECT_TRUE(single.firings.empty());
    clock.advance(1);
    // single fires at 50 with lateness 0, and twice is due 10 seconds later.
    EXPECT_EQ(10, loop->getTimeout());
    ASSERT_EQ(1u, single.firings.size());
    EXPECT_EQ(0, single.firings[0].lateness);
    clock.advance(10);
    EXPECT_EQ(-1, loop->getTimeout());
    ASSERT_EQ(2u, twice.firings.size());
    EXPECT_EQ(0, twice.firings[1].lateness);
}

TEST_P(EventLoopTimers, PeriodicTimerWithoutPeriodComesBackNextSecond)
{
    RecordingTimer timer(true);
    timer.set(0, 0);
    loop->addHandler(&timer);
    clock.advance(4);
    // Period 0 and due immediately; after 4 seconds it fires with lateness 4 and missed 0, then
    // comes back now + 1.
    EXPECT_EQ(1, loop->getTimeout());
    ASSERT_EQ(1u, timer.firings.size());
    EXPECT_EQ(0u, timer.firings[0].missed);
    EXPECT_EQ(4, timer.firings[0].lateness);
    clock.advance(1);
    EXPECT_EQ(1, loop->getTimeout());
    EXPECT_EQ(2u, timer.firings.size());
}

TEST_P(EventLoopTimers, SlowCallbacksMakeTheLoopPollBeforeTheRest)
{
    RecordingTimer slow, other;
    slow.set(1, 0);
    other.set(2, 0);
    slow.onFire = [this] { clock.advance(2); };
    loop->addHandler(&slow);
    loop->addHandler(&other);
    clock.advance(2);
    // slow's callback moves the clock 2 more seconds, so getTimeout returns 0 to poll descriptors
    // before running other; the next call runs other, 2 seconds late.
    EXPECT_EQ(0, loop->getTimeout());
    EXPECT_EQ(1u, slow.firings.size());
    EXPECT_TRUE(other.firings.empty());
    EXPECT_EQ(-1, loop->getTimeout());
    ASSERT_EQ(1u, other.firings.size());
    EXPECT_EQ(2, other.firings[0].lateness);
}
