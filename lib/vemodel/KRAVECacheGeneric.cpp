/*
 * Owns the access pair and finds the head record inside a cache space.
 */
#include "lib/vemodel/KRAVECacheGeneric.h"

#include <cstdint>

KRAVECacheGeneric::~KRAVECacheGeneric()
{
    delete m_access.get();
}

void KRAVECacheGeneric::clear()
{
    delete m_access.get();
    m_access.set(nullptr);
    m_head.set(nullptr);
}

KRAVECacheHeadType* KRAVECacheGeneric::headIn(KRAVMBuf* space)
{
    if (space == nullptr)
        return nullptr;
    void* head = space->getRange(kHeadOffset, sizeof(KRAVECacheHeadType));
    // An unmapped range or an address misaligned for the head's 32-bit words gives null, since the
    // head is used in place.
    if (head == nullptr || reinterpret_cast<uintptr_t>(head) % alignof(KRAVECacheHeadType) != 0)
        return nullptr;
    return static_cast<KRAVECacheHeadType*>(head);
}
