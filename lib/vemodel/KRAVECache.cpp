#include "lib/vemodel/KRAVECache.h"

#include "lib/vemodel/KRAVEDirect.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <memory>
#include <new>

bool KRAVECache::m_blocked = true;

KRAVMAccessBufs* KRAVECache::updateAccessBufs(KRAVECacheHeadType* head)
{
    KRALockGuard guard(m_lock);
    KRAVECacheHeadType* held = m_head.get();
    if (m_access.get() == nullptr || held == nullptr || held->isObsolete()) {
        clear();
        std::unique_ptr<KRAVMAccessBufs> pair(getCacheAccessBufs());
        if (!pair)
            return nullptr;
        held = attachHead(pair.get());
        if (held == nullptr)
            return nullptr;
        m_access.set(pair.release());
        m_head.set(held);
        m_inited.set(1);
    }
    *head = *held;
    return m_access.get()->copy();
}

KRAVECacheHeadType* KRAVECache::attachHead(KRAVMAccessBufs* pair)
{
    for (;;) {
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
    KRAConfigEntry entry = head.config();
    auto* config = new (std::nothrow) KRAKRConfig(bufs, entry.offset);
    if (config != nullptr)
        config->mtime = entry.mtime;
    return config;
}

KRAKRConfig* KRAVECache::getKRConfig()
{
    KRAVECacheHeadType head;
    std::unique_ptr<KRAVMAccessBufs> bufs(updateAccessBufs(&head));
    return bufs ? makeKRConfig(bufs.get(), head) : nullptr;
}

KRAVEList* KRAVECache::getVEList()
{
    KRAVECacheHeadType head;
    std::unique_ptr<KRAVMAccessBufs> bufs(updateAccessBufs(&head));
    if (!bufs)
        return nullptr;
    // Changes to the list and its VEs go to private memory, never into the
    // cache.
    std::unique_ptr<KRAVMBufInMemory> scratch(new (std::nothrow) KRAVMBufInMemory);
    if (!scratch)
        return nullptr;
    std::unique_ptr<KRAVMAccessBufs> pair(new (std::nothrow)
                                              KRAVMAccessBufs(bufs->read(), scratch.get()));
    if (!pair || pair->read() == nullptr || pair->write() == nullptr)
        return nullptr;
    std::unique_ptr<KRAKRConfig> node(makeKRConfig(pair.get(), head));
    if (!node)
        return nullptr;
    auto* list = new (std::nothrow) KRAVEList(pair.get(), head.veList(), node.get());
    if (list == nullptr)
        return nullptr;
    if (list->getAccessBufs() == nullptr) {
        delete list;
        return nullptr;
    }
    list->mtime = head.stamp();
    return list;
}

KRAVECore* KRAVECache::getVE(int veid)
{
    std::unique_ptr<KRAVEList> list(getVEList());
    if (!list)
        return nullptr;
    auto it = list->find(veid);
    if (it == list->end())
        return nullptr;
    return list->getVE(it.position());
}

int KRAVECache::saveVEConfig(int veid, const KRAVEConfig& config, bool flag)
{
    KRAVEDirect* direct = KRAVEAccess::direct();
    return direct == nullptr ? -1 : direct->saveVEConfig(veid, config, flag);
}

int KRAVECache::saveKRConfig(const KRAKRConfig& config)
{
    KRAVEDirect* direct = KRAVEAccess::direct();
    return direct == nullptr ? -1 : direct->saveKRConfig(config);
}
