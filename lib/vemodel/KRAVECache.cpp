/*
 * Answers VE access queries from a cache that a writer keeps. updateAccessBufs attaches under the
 * lock when no cache is held or the held head is marked obsolete, copies the head and hands out a
 * fresh handle of the access pair. getKRConfig, getVEList and getVE each work from that copy of
 * the head, so one query uses one set of offsets and stamps even if the writer moves them
 * meanwhile. The list and VE objects get a private pair over the same read space. Saves go to the
 * direct access.
 */
#include "lib/vemodel/KRAVECache.h"

#include "lib/vemodel/KRAVEDirect.h"

#include <memory>
#include <new>

// Read in attachHead only while m_inited is still 0, so changing it matters only before the first
// successful attachment.
bool KRAVECache::m_blocked = true;

namespace {

// The VE list as the cache stores it, seen in place to look entries up: no
// handle of its own on the space, nothing to store or release.
class StoredVEList : public KRASortedOffsetArray<KRAVEEntry, int, KRAVEListIterator> {
public:
    // init(offset) reads the stored list at offset in the pair's space; getVE uses the view only
    // for lookup.
    StoredVEList(KRAVMAccessBufs* bufs, int offset) : KRASortedOffsetArray(bufs) { init(offset); }

    // These overrides decode, order and free nothing, returning their no-result values.
    int decodeItem(void* /*raw*/, KRAVMBuf* /*buf*/) const override { return -1; }
    bool compareItems(void* /*a*/, void* /*b*/) const override { return false; }
    void freeItem(int /*i*/) override {}
};

} // namespace

KRAVMAccessBufs* KRAVECache::updateAccessBufs(KRAVECacheHeadType* head)
{
    KRALockGuard guard(m_lock);
    KRAVECacheHeadType* held = m_head.get();
    // Reuse the held pair and head unless nothing is held yet or the writer has marked the held
    // head obsolete.
    if (m_access.get() == nullptr || held == nullptr || held->isObsolete()) {
        // The old pair goes before the new one is looked for, so a failed attach leaves nothing
        // held and the next call tries again.
        clear();
        // The unique_ptr deletes the new pair on every early return until the head has been found.
        std::unique_ptr<KRAVMAccessBufs> pair(getCacheAccessBufs());
        if (!pair)
            return nullptr;
        held = attachHead(pair.get());
        if (held == nullptr)
            return nullptr;
        // Ownership passes to m_access only now; m_head points into this pair's space.
        m_access.set(pair.release());
        m_head.set(held);
        // From now on attachHead returns at once instead of waiting for a VE list.
        m_inited.set(1);
    }
    *head = *held;
    // The head is copied under the lock, so the caller holds a snapshot; the returned handle is
    // the caller's to delete.
    return m_access.get()->copy();
}

KRAVECacheHeadType* KRAVECache::attachHead(KRAVMAccessBufs* pair)
{
    // Returns at once after the first attachment or with m_blocked off; otherwise it loops until
    // the head names a VE list or waitCacheInitialize gives up, and then returns the head as it
    // is, possibly null or without a list.
    for (;;) {
        // Looked up again on each pass, so a list stored meanwhile is seen.
        KRAVECacheHeadType* head = headIn(pair->read());
        if (m_inited.get() != 0 || !m_blocked)
            return head;
        if (head != nullptr && head->veList() != -1)
            return head;
        if (!waitCacheInitialize())
            return head;
    }
}

KRAKRConfig* KRAVECache::makeKRConfig(KRAVMAccessBufs* bufs, const KRAVECacheHeadType& head)
{
    // The entry gives both where the node configuration lies and its stamp, which becomes the
    // object's mtime.
    KRAConfigEntry entry = head.config();
    auto* config = new (std::nothrow) KRAKRConfig(bufs, entry.offset);
    if (config != nullptr)
        config->mtime = entry.mtime;
    return config;
}

KRAKRConfig* KRAVECache::getKRConfig()
{
    KRAVECacheHeadType head;
    // Each query first attaches or refreshes; the handle is deleted when the call returns.
    std::unique_ptr<KRAVMAccessBufs> bufs(updateAccessBufs(&head));
    return bufs ? makeKRConfig(bufs.get(), head) : nullptr;
}

KRAVEList* KRAVECache::getVEList()
{
    KRAVECacheHeadType head;
    std::unique_ptr<KRAVMAccessBufs> bufs(updateAccessBufs(&head));
    if (!bufs)
        return nullptr;
    // A private pair over the attached read space, for the list and its node configuration.
    std::unique_ptr<KRAVMAccessBufs> pair(newPrivateAccessBufs(bufs->read()));
    if (!pair)
        return nullptr;
    std::unique_ptr<KRAKRConfig> node(makeKRConfig(pair.get(), head));
    if (!node)
        return nullptr;
    // The offset comes from the snapshot, not from the live head.
    auto* list = new (std::nothrow) KRAVEList(pair.get(), head.veList(), node.get());
    if (list == nullptr)
        return nullptr;
    // A list that could not set up its access is deleted and the query gives null.
    if (list->getAccessBufs() == nullptr) {
        delete list;
        return nullptr;
    }
    // The list's mtime is the VE list stamp from the same snapshot.
    list->mtime = head.stamp();
    return list;
}

KRAVECore* KRAVECache::getVE(int veid)
{
    KRAVECacheHeadType head;
    std::unique_ptr<KRAVMAccessBufs> bufs(updateAccessBufs(&head));
    if (!bufs)
        return nullptr;
    // One entry is copied out of the cache; the rest of the VE is read in
    // place, as a list's VE is.
    const KRAVEEntry* stored = StoredVEList(bufs.get(), head.veList()).lookup(veid);
    // veid not found: null.
    if (stored == nullptr)
        return nullptr;
    // Copied while bufs, through which the view reads, is still alive.
    const KRAVEEntry entry(*stored);
    std::unique_ptr<KRAVMAccessBufs> pair(newPrivateAccessBufs(bufs->read()));
    if (!pair)
        return nullptr;
    std::unique_ptr<KRAKRConfig> node(makeKRConfig(pair.get(), head));
    // Null when the node configuration or the core cannot be allocated.
    return node ? new (std::nothrow) KRAVECore(entry, node.get(), pair.get()) : nullptr;
}

int KRAVECache::saveVEConfig(int veid, const KRAVEConfig& config, bool flag)
{
    // The direct access is fetched at each call; without one, both saves give -1.
    KRAVEDirect* direct = KRAVEAccess::direct();
    return direct == nullptr ? -1 : direct->saveVEConfig(veid, config, flag);
}

int KRAVECache::saveKRConfig(const KRAKRConfig& config)
{
    KRAVEDirect* direct = KRAVEAccess::direct();
    return direct == nullptr ? -1 : direct->saveKRConfig(config);
}
