/*
 * Swaps the libraries' clock and sleep through the clock seam. Each FakeClock installs now and
 * pause, keeps the functions it replaced, and links to the clock that was innermost before it, so
 * nested clocks unwind in reverse order. Pauses are recorded in the innermost clock's list under a
 * lock, while the time itself is one atomic value for all clocks.
 */
#include "support/FakeClock.h"

#include <atomic>
#include <mutex>

namespace kratest {

namespace {

// Shared by the whole process; no destructor resets it, so it keeps moving forward across tests.
std::atomic<time_t> fakeNow{1000000};
// The innermost fake clock, which records the pauses; pauses may come from
// any thread.
std::mutex pauseLock;
FakeClock* innermost = nullptr;

} // namespace

FakeClock::FakeClock()
    : m_previousNow(kracommon_clock::replaceNow(&FakeClock::now)),
      m_previousSleep(kracommon_clock::replaceSleep(&FakeClock::pause))
{
    std::lock_guard<std::mutex> lock(pauseLock);
    m_outer = innermost;
    innermost = this;
}

FakeClock::~FakeClock()
{
    {
        std::lock_guard<std::mutex> lock(pauseLock);
        innermost = m_outer;
    }
    kracommon_clock::replaceSleep(m_previousSleep);
    kracommon_clock::replaceNow(m_previousNow);
}

time_t FakeClock::now()
{
    return fakeNow.load();
}

void FakeClock::set(time_t when)
{
    fakeNow = when;
}

void FakeClock::advance(long seconds)
{
    fakeNow += seconds;
}

std::vector<unsigned int> FakeClock::pauses() const
{
    std::lock_guard<std::mutex> lock(pauseLock);
    return m_pauses;
}

// Static, as the seam takes a plain function; it finds its clock through innermost, so with nested
// clocks only the newest one records the pause.
void FakeClock::pause(unsigned int seconds)
{
    std::lock_guard<std::mutex> lock(pauseLock);
    if (innermost)
        innermost->m_pauses.push_back(seconds);
    fakeNow += seconds;
}

InstantPauses::InstantPauses() : m_previousSleep(kracommon_clock::replaceSleep([](unsigned int) {}))
{}

InstantPauses::~InstantPauses()
{
    kracommon_clock::replaceSleep(m_previousSleep);
}

} // namespace kratest
