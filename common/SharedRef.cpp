/*
 * Every copy shares one heap count and lock: copying raises the count under the lock, destruction
 * lowers it, and the holder that brings it to zero frees both.
 */
#include "common/SharedRef.h"

SharedRef::SharedRef() : m_count(new int32_t(1)), m_lock(new KRALock)
{}

SharedRef::SharedRef(const SharedRef& other) : m_count(other.m_count), m_lock(other.m_lock)
{
    KRALockGuard guard(*m_lock);
    __atomic_store_n(m_count, *m_count + 1, __ATOMIC_RELAXED);
}

SharedRef::~SharedRef()
{
    m_lock->lock();
    int32_t left = *m_count - 1;
    __atomic_store_n(m_count, left, __ATOMIC_RELAXED);
    m_lock->unlock();
    if (left > 0)
        return;
    delete m_count;
    delete m_lock;
}

bool SharedRef::isLast() const
{
    return __atomic_load_n(m_count, __ATOMIC_RELAXED) == 1;
}
