// Recursive mutex and its scope guard: the lock under every shared count,
// handler table and queue of the agent.
#pragma once

#include "common/Compiler.h"

#include <pthread.h>

class KRA_EXPORT KRALock {
public:
    KRALock();
    ~KRALock();
    KRALock(const KRALock&) = delete;
    KRALock& operator=(const KRALock&) = delete;

    // Both return the POSIX result code, 0 on success.
    int lock();
    int unlock();

private:
    pthread_mutex_t m_mutex;
};

class KRA_EXPORT KRALockGuard {
public:
    explicit KRALockGuard(KRALock& lock) : m_lock(lock) { m_lock.lock(); }
    ~KRALockGuard() { m_lock.unlock(); }
    KRALockGuard(const KRALockGuard&) = delete;
    KRALockGuard& operator=(const KRALockGuard&) = delete;

private:
    KRALock& m_lock;
};
