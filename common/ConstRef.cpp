#include "common/ConstRef.h"

ConstRef::ConstRef() : m_count(1)
{}

ConstRef::~ConstRef() = default;

void ConstRef::destruct()
{}

ConstRef* ConstRef::copy()
{
    KRALockGuard guard(m_lock);
    ++m_count;
    return this;
}

const ConstRef* ConstRef::copy() const
{
    KRALockGuard guard(m_lock);
    ++m_count;
    return this;
}

void ConstRef::destroy() const
{
    m_lock.lock();
    if (--m_count != 0) {
        m_lock.unlock();
        return;
    }
    // Last reference: run the hook while the object is whole, holding one
    // reference on its behalf so that it may copy and destroy freely.
    m_count = 1;
    m_lock.unlock();
    const_cast<ConstRef*>(this)->destruct();

    m_lock.lock();
    bool last = --m_count == 0;
    m_lock.unlock();
    // Otherwise it was resurrected: the references taken in destruct() keep
    // it alive, and the last of them starts this sequence over.
    if (last)
        delete this;
}
