#include "common/internal/Clock.h"

// The clock owns its seam: it holds the replacements a test puts in, so it
// is the one library source that defines the macro the seam's header asks
// for.
#define KRA_TEST_SEAMS
#include "common/internal/ClockSeam.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace {

// Read on every thread that reads the clock (event loops run on their own),
// replaced by a test on its main thread.
std::atomic<kracommon_clock::NowFunction> g_now{nullptr};
std::atomic<kracommon_clock::SleepFunction> g_sleep{nullptr};

} // namespace

namespace kracommon_clock {

time_t now()
{
    NowFunction replacement = g_now.load(std::memory_order_acquire);
    return replacement ? replacement() : time(nullptr);
}

void sleep(unsigned int seconds)
{
    SleepFunction replacement = g_sleep.load(std::memory_order_acquire);
    if (replacement) {
        replacement(seconds);
        return;
    }
    // Towards a fixed point of the monotonic clock: sleep() reports what a
    // signal left in whole seconds, rounded down, so sleeping again for
    // that would end the pause up to a second early.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(seconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

NowFunction replaceNow(NowFunction replacement)
{
    return g_now.exchange(replacement, std::memory_order_acq_rel);
}

SleepFunction replaceSleep(SleepFunction replacement)
{
    return g_sleep.exchange(replacement, std::memory_order_acq_rel);
}

} // namespace kracommon_clock
