// Clocks for tests (see common/internal/ClockSeam.h).
// - FakeClock: while it lives the libraries read the fake time it holds, and
//   their pauses return at once, move the fake time on by their length and
//   are recorded. Only the test moves it otherwise. The fake time is one for
//   the process and goes back only when a test sets it back, so what one
//   test stamped under a fake clock (a cached listing) is never taken for
//   fresh by the next.
// - InstantPauses: while it lives the libraries' pauses return at once; the
//   time they read stays the real one, for tests whose event loops must keep
//   running their timers.
#pragma once

#include "common/internal/ClockSeam.h"

#include <ctime>
#include <vector>

namespace kratest {

class FakeClock {
public:
    FakeClock();
    // Puts back the clock it replaced.
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // The fake time, also while no fake clock lives.
    static time_t now();
    // Puts the fake time at when, forward or back.
    void set(time_t when);
    // Moves the fake time by seconds (back when negative).
    void advance(long seconds);
    // Moves it and wakes the loop (a test router, or anything else with
    // wake(); none when null), so that its timers see the move.
    template <class Loop>
    void advance(long seconds, Loop* loop)
    {
        advance(seconds);
        if (loop)
            loop->wake();
    }

    // The pauses taken while it lives, in seconds, in order.
    std::vector<unsigned int> pauses() const;

private:
    static void pause(unsigned int seconds);

    kracommon_clock::NowFunction m_previousNow;
    kracommon_clock::SleepFunction m_previousSleep;
    FakeClock* m_outer;
    std::vector<unsigned int> m_pauses;
};

class InstantPauses {
public:
    InstantPauses();
    // Puts back the pause it replaced.
    ~InstantPauses();
    InstantPauses(const InstantPauses&) = delete;
    InstantPauses& operator=(const InstantPauses&) = delete;

private:
    kracommon_clock::SleepFunction m_previousSleep;
};

} // namespace kratest
