// What the reader and the writer of a VE cache share: the access pair over
// the cache space and the head record inside it.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAThreadValue.h"
#include "lib/vemodel/KRAVECacheHeadType.h"
#include "lib/vemodel/KRAVMAccessBufs.h"

// The cache space begins with the head's chunk, so the head record lies at
// offset 4 of every cache; every other offset in the head and the records is
// an offset in the same space.
class KRA_EXPORT KRAVECacheGeneric {
public:
    static constexpr int kHeadOffset = 4;

    KRAVECacheGeneric() = default;
    KRAVECacheGeneric(const KRAVECacheGeneric&) = delete;
    KRAVECacheGeneric& operator=(const KRAVECacheGeneric&) = delete;
    // Deletes the access pair.
    virtual ~KRAVECacheGeneric();

    // Deletes the access pair; both fields null.
    void clear();

    // The head of the cache in space, when the space maps its 28 bytes at
    // offset 4 at an address a head may live at; null otherwise.
    static KRAVECacheHeadType* headIn(KRAVMBuf* space);

protected:
    // Owned by the object, or null.
    KRAThreadValue<KRAVMAccessBufs*> m_access;
    // Inside the access pair's space, or null.
    KRAThreadValue<KRAVECacheHeadType*> m_head;
};
