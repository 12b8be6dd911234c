// The reader of a VE cache: answers the VE access operations from a cache
// that a writer keeps, attaching again whenever the writer has replaced it.
#pragma once

#include "common/Compiler.h"
#include "common/KRALock.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECacheGeneric.h"

// Every object returned is new, belongs to the caller and is independent of
// the reader; VE lists and VE objects read the cache in place and write
// their changes into a private in-memory space, so a reader never writes the
// cache. Attachment runs under the reader's lock, so threads may share one
// reader. The subclass supplies the cache (getCacheAccessBufs), the wait for
// a first VE list (waitCacheInitialize) and KRAVEAccess::construct().
class KRA_EXPORT KRAVECache : public KRAVECacheGeneric, public KRAVEAccess {
public:
    KRAVECache() = default;
    ~KRAVECache() override = default;

    KRAVEList* getVEList() override;
    KRAKRConfig* getKRConfig() override;
    // Passed unchanged to the direct access, which writes the platform's
    // configuration files; the cache is not changed. -1 without a direct
    // access.
    int saveVEConfig(int veid, const KRAVEConfig& config, bool flag) override;
    int saveKRConfig(const KRAKRConfig& config) override;
    KRAVECore* getVE(int veid) override;
    // Attaches to the current cache when none is held or the held one is
    // obsolete, copies the head into *head and returns a new handle of the
    // access pair; null when no cache could be attached.
    virtual KRAVMAccessBufs* updateAccessBufs(KRAVECacheHeadType* head);
    // A new access pair over the current cache, owned by the caller, or null.
    virtual KRAVMAccessBufs* getCacheAccessBufs() = 0;
    // Called while the first attachment waits for a VE list: true to look
    // again, false to give up.
    virtual bool waitCacheInitialize() = 0;

    // While true, a reader's first attachment waits for the cache to hold a
    // VE list. True at load; a program may change it.
    static bool m_blocked;

private:
    // A new node configuration over bufs from the head's entry, or null.
    static KRAKRConfig* makeKRConfig(KRAVMAccessBufs* bufs, const KRAVECacheHeadType& head);
    // The head of pair, waiting for a first VE list when this is the first
    // attachment and m_blocked is set.
    KRAVECacheHeadType* attachHead(KRAVMAccessBufs* pair);

    // 0 until the first successful attachment, then 1.
    KRAThreadValue<int> m_inited;
    KRALock m_lock;
};
