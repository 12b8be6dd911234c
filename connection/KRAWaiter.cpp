/*
 * Implements wake-ups as a generation counter guarded by each state's mutex. Each thread remembers
 * the serial of the last state it waited on and the generation it saw there.
 */
#include "connection/KRAWaiter.h"

#include <atomic>

namespace {

std::atomic<uint64_t> nextSerial{1};

// The wake-up this thread saw last, on the state it waited on last.
struct SeenWakeup {
    uint64_t serial = 0;
    uint64_t generation = 0;
};
thread_local SeenWakeup lastSeen;

} // namespace

KRAWaiter::State::State() : serial(nextSerial++)
{}

KRAWaiter::KRAWaiter() : m_state(std::make_shared<State>())
{}

KRAWaiter::KRAWaiter(const KRAWaiter& other) : m_state(other.m_state)
{}

KRAWaiter::~KRAWaiter()
{}

int KRAWaiter::wakeup(State& state)
{
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        ++state.generation;
    }
    state.condition.notify_all();
    return 0;
}

int KRAWaiter::wakeup()
{
    return wakeup(*m_state);
}

int KRAWaiter::wait()
{
    State& state = *m_state;
    std::unique_lock<std::mutex> guard(state.mutex);
    // On a thread's first wait on this state, or its first after waiting on another state, the
    // generation is only recorded.
    if (lastSeen.serial != state.serial) {
        lastSeen.serial = state.serial;
        lastSeen.generation = state.generation;
        return 0;
    }
    uint64_t seen = lastSeen.generation;
    // Example: if the generation seen was 4, a wakeup raises it to 5 and the wait returns;
    // wake-ups given before 4 was seen do not count.
    state.condition.wait(guard, [&state, seen]() { return state.generation != seen; });
    lastSeen.generation = state.generation;
    return 0;
}
