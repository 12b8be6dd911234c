// The libraries' clock: a pause lasts its whole length however many signals
// cut into it (the agent catches SIGCHLD, so a pause that ended at the first
// signal would retry a busy device or a database at once), and a fake clock
// put in through the seam is what every reader sees until it goes.
#include "common/internal/Clock.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <signal.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

void ignoreAlarm(int)
{}

} // namespace

TEST(Clock, APauseOutlastsASignalStorm)
{
    EXPECT_EQ(0, kratest::runInChild([] {
                  struct sigaction alarm;
                  memset(&alarm, 0, sizeof alarm);
                  alarm.sa_handler = ignoreAlarm; // no SA_RESTART: every sleep is interrupted
                  sigaction(SIGALRM, &alarm, nullptr);
                  itimerval storm = {{0, 20000}, {0, 20000}};
                  setitimer(ITIMER_REAL, &storm, nullptr);
                  auto start = std::chrono::steady_clock::now();
                  kracommon_clock::sleep(1);
                  auto slept = std::chrono::steady_clock::now() - start;
                  itimerval off = {{0, 0}, {0, 0}};
                  setitimer(ITIMER_REAL, &off, nullptr);
                  EXPECT_GE(slept, std::chrono::seconds(1));
              }));
}

TEST(Clock, AFakeClockIsReadAndPausedUntilItGoes)
{
    time_t before = kracommon_clock::now();
    {
        kratest::FakeClock clock;
        clock.set(5000);
        EXPECT_EQ(kracommon_clock::now(), 5000);
        kracommon_clock::sleep(7);
        kracommon_clock::sleep(3);
        EXPECT_EQ(kracommon_clock::now(), 5010) << "a pause moves the fake time on";
        EXPECT_EQ(clock.pauses(), (std::vector<unsigned int>{7, 3}));
        {
            kratest::InstantPauses pauses;
            kracommon_clock::sleep(60);
            EXPECT_EQ(kracommon_clock::now(), 5010) << "the inner stand-in took the pause";
        }
        EXPECT_EQ(clock.pauses(), (std::vector<unsigned int>{7, 3}));
    }
    EXPECT_GE(kracommon_clock::now(), before) << "the real clock is back";
    EXPECT_GT(kracommon_clock::now(), 1000000000);
}
