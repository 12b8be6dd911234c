// The writer of a VE cache: creates the cache space, rewrites it into a fresh
// space once too much of it has been released, and publishes each new space
// through its subclass.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVECacheGeneric.h"

#include <cstdint>

// One writer object per cache, driven by one thread at a time; it has no
// lock. After updateAccessBufs() the subclass stores changes through the
// access pair (records complete before their offsets are stored) and updates
// the head in place.
class KRA_EXPORT KRAVECacheWrite : public KRAVECacheGeneric {
public:
    static constexpr int32_t kDefaultThreshold = 100000;

    KRAVECacheWrite() = default;
    ~KRAVECacheWrite() override = default;

    // Makes sure the writer has a cache (the first call creates one) and
    // rewrites the cache into a fresh space when it is fragmented. The new
    // space is published before the old cache is marked obsolete and
    // dropped; when publishing fails the new space is dropped and the old
    // cache stays in use. 0, -1, or the publication's failure code.
    virtual int updateAccessBufs();
    // A new, empty space for a new cache, owned by the caller; null when
    // none can be had.
    virtual KRAVMBuf* createCacheVMBuf() = 0;
    // Publishes a space that holds a complete cache; 0 or a failure code.
    virtual int postInitCacheVMBuf(KRAVMBuf* space) = 0;

    // False with a negative threshold; otherwise whether the bytes released
    // in the write space exceed it.
    bool isFragmented() const;
    // Copies what the current head reaches (configuration and VE list with
    // every entry's parts) into space, filling head (stamps copied) with the
    // new offsets. 0, or -1 with an error text when a stored part cannot be
    // copied.
    int writeCache(KRAVECacheHeadType* head, KRAVMBuf* space);

    KRAVMAccessBufs* getAccessBufs() const { return m_access.get(); }
    KRAVECacheHeadType* getHead() const { return m_head.get(); }

    // Bytes released before the cache is rewritten; negative: never.
    int32_t threshold = kDefaultThreshold;

private:
    // A new pair over space with its head cleared, the current cache copied
    // in when rewrite; null (space dropped) on failure.
    KRAVMAccessBufs* buildCache(KRAVMBuf* space, bool rewrite);
};
