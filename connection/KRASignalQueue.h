// Signals caught and not yet dispatched, in order of arrival: filled by the
// event loop's signal catcher without allocation, drained by the loops.
#pragma once

#include "common/Compiler.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class KRA_EXPORT KRASignalQueue {
public:
    static const unsigned kCapacity = 256;
    static const int kMaxSignal = _NSIG; // numbers 1 .. kMaxSignal - 1
    static const int kMaxWakeTargets = 64;

    constexpr KRASignalQueue() {}

    // Signal context: appends the number and writes one byte to every
    // registered wake-up descriptor. When the ring is full the signal is only
    // counted; counted signals are handed out after the ring is empty.
    void push(int signal);

    // Takes the oldest pending signal into *signal; false when none.
    bool pop(int* signal);
    bool empty() const;

    // Signals that found the ring full, since the start of the process.
    uint64_t overflowCount() const { return m_overflowTotal.load(); }

    // Descriptors that push() writes a byte to (the loops' wake-up pipes).
    // addWakeTarget returns a slot for removeWakeTarget, or -1 when all are used.
    int addWakeTarget(int fd);
    void removeWakeTarget(int slot);

    // In a child just forked: forgets every pending signal and every wake-up
    // descriptor (the parent's loops do not run here) without a lock, as a
    // thread that is gone may have held the read lock at the fork.
    void resetAfterFork();

private:
    std::atomic<uint32_t> m_head{0}; // next position to claim for writing
    std::atomic<uint32_t> m_tail{0}; // next position to read
    std::atomic<int> m_slots[kCapacity] = {};
    std::atomic<uint32_t> m_overflow[kMaxSignal] = {};
    std::atomic<uint64_t> m_overflowTotal{0};
    std::atomic<int> m_wakeTargets[kMaxWakeTargets] = {};
    std::mutex m_readLock; // several loops may drain the queue
};
