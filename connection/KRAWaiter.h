// Wakes threads that wait for deliveries: every wake-up reaches every waiter
// of the same state, and none is lost between looking and waiting.
#pragma once

#include "common/Compiler.h"
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class KRA_EXPORT KRAWaiter {
public:
    // What a waiter and its wakers share; helpers that outlive the waiter
    // (a pipe's task handler) keep it alive through their own reference.
    struct State {
        State();
        std::mutex mutex;
        std::condition_variable condition;
        uint64_t generation = 0;
        const uint64_t serial; // tells states apart, even at a reused address
    };

    KRAWaiter();
    // Shares the other waiter's state.
    KRAWaiter(const KRAWaiter& other);
    virtual ~KRAWaiter();
    KRAWaiter& operator=(const KRAWaiter&) = delete;

    // Wakes every thread waiting on this state. 0.
    int wakeup();
    // Returns once a wake-up was given after this thread's previous return
    // from wait() on this state; the first call of a thread on a state
    // returns at once, so that a caller always looks again before sleeping.
    int wait();

    static int wakeup(State& state);
    const std::shared_ptr<State>& getState() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};
