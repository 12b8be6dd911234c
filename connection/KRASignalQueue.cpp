/*
 * Keeps caught signals in a ring that push() fills from signal context by claiming a position on
 * m_head with compare-and-swap and then storing the number, and that pop() drains under m_readLock
 * by advancing m_tail. Signals that find the ring full only raise a per-number count, which pop()
 * hands out once the ring is empty. Each push writes one byte to every registered wake-up
 * descriptor so that sleeping loops come back to pop().
 */
#include "connection/KRASignalQueue.h"

#include <errno.h>
#include <unistd.h>

#include <new>

// Wake targets are stored as fd + 1 so that the zero-initialised array means
// "none" before any constructor has run.

void KRASignalQueue::push(int signal)
{
    // Numbers outside 1 .. kMaxSignal - 1 are dropped, which keeps 0 free as the slots' "not yet
    // stored" mark and keeps m_overflow in bounds.
    if (signal <= 0 || signal >= kMaxSignal)
        return;
    int savedErrno = errno;
    uint32_t head = m_head.load(std::memory_order_acquire);
    bool queued = false;
    for (;;) {
        uint32_t tail = m_tail.load(std::memory_order_acquire);
        // Unsigned subtraction gives the fill level even after the counters wrap: head 2 and tail
        // 4294967295 give 3.
        if (head - tail >= kCapacity)
            break;
        // A failed exchange reloads head, so the next round checks the fill level again at the
        // current position.
        if (m_head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel)) {
            queued = true;
            break;
        }
    }
    if (queued) {
        m_slots[head % kCapacity].store(signal, std::memory_order_release);
    } else {
        m_overflow[signal].fetch_add(1, std::memory_order_acq_rel);
        m_overflowTotal.fetch_add(1, std::memory_order_relaxed);
    }
    for (auto& target : m_wakeTargets) {
        int fd = target.load(std::memory_order_acquire) - 1;
        if (fd < 0)
            continue;
        char byte = 0;
        ssize_t written;
        do {
            // Retried only on EINTR; errno was saved above, so the interrupted code sees its own
            // value afterwards.
            written = write(fd, &byte, 1);
        } while (written < 0 && errno == EINTR);
    }
    errno = savedErrno;
}

bool KRASignalQueue::pop(int* signal)
{
    std::lock_guard<std::mutex> guard(m_readLock);
    uint32_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail != m_head.load(std::memory_order_acquire)) {
        std::atomic<int>& slot = m_slots[tail % kCapacity];
        int value = slot.load(std::memory_order_acquire);
        // Zero: the writer claimed the slot and has not stored yet; it wakes
        // the loops once it has, so the signal is taken on the next turn.
        if (value == 0)
            return false;
        // Cleared so that a writer claiming this slot a full lap later is again seen as not yet
        // stored.
        slot.store(0, std::memory_order_relaxed);
        m_tail.store(tail + 1, std::memory_order_release);
        *signal = value;
        return true;
    }
    // Overflowed signals come out lowest number first, not in their order of arrival.
    for (int number = 1; number < kMaxSignal; ++number) {
        uint32_t count = m_overflow[number].load(std::memory_order_acquire);
        while (count != 0) {
            if (m_overflow[number].compare_exchange_weak(count, count - 1,
                                                         std::memory_order_acq_rel)) {
                *signal = number;
                return true;
            }
        }
    }
    return false;
}

bool KRASignalQueue::empty() const
{
    if (m_tail.load(std::memory_order_acquire) != m_head.load(std::memory_order_acquire))
        return false;
    for (const auto& count : m_overflow) {
        if (count.load(std::memory_order_acquire) != 0)
            return false;
    }
    return true;
}

int KRASignalQueue::addWakeTarget(int fd)
{
    if (fd < 0)
        return -1;
    for (int slot = 0; slot < kMaxWakeTargets; ++slot) {
        int expected = 0;
        if (m_wakeTargets[slot].compare_exchange_strong(expected, fd + 1))
            return slot;
    }
    return -1;
}

void KRASignalQueue::removeWakeTarget(int slot)
{
    if (slot >= 0 && slot < kMaxWakeTargets)
        m_wakeTargets[slot].store(0, std::memory_order_release);
}

void KRASignalQueue::resetAfterFork()
{
    new (&m_readLock) std::mutex();
    for (auto& slot : m_slots)
        slot.store(0, std::memory_order_relaxed);
    for (auto& count : m_overflow)
        count.store(0, std::memory_order_relaxed);
    for (auto& target : m_wakeTargets)
        target.store(0, std::memory_order_relaxed);
    // Tail catches up with head, which keeps its value, so the ring reads as empty.
    m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release);
}
