#include "lib/vemodel/KRAVECacheWrite.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufHeap.h"

#include <memory>
#include <new>
#include <string>

int KRAVECacheWrite::updateAccessBufs()
{
    bool rewrite = false;
    if (m_access.get() != nullptr) {
        rewrite = isFragmented();
        if (!rewrite)
            return 0;
    }
    KRAVMBuf* space = createCacheVMBuf();
    if (space == nullptr) {
        setErrorMessage("createCacheVMBuf failed");
        return -1;
    }
    std::unique_ptr<KRAVMAccessBufs> bufs(buildCache(space, rewrite));
    if (!bufs)
        return -1;
    // Publish first: readers only ever move to a complete, published cache,
    // and a failed publication leaves the old one in use.
    int r = postInitCacheVMBuf(bufs->read());
    if (r != 0)
        return r;
    if (m_head.get() != nullptr)
        m_head.get()->obsolete();
    clear();
    m_head.set(headIn(bufs->read()));
    m_access.set(bufs.release());
    return 0;
}

KRAVMAccessBufs* KRAVECacheWrite::buildCache(KRAVMBuf* space, bool rewrite)
{
    std::unique_ptr<KRAVMBuf> owned(space);
    // The first chunk of a new space: its payload lands at offset 4.
    if (space->allocate(sizeof(KRAVECacheHeadType)) != kHeadOffset)
        return nullptr;
    KRAVECacheHeadType* head = headIn(space);
    if (head == nullptr)
        return nullptr;
    head->clear();
    if (rewrite && writeCache(head, space) != 0) {
        std::string previous = getErrorMessage();
        setErrorMessage("cache defragmentation (writeCache) failed : %s", previous.c_str());
        return nullptr;
    }
    auto* bufs = new (std::nothrow) KRAVMAccessBufs(space, space);
    if (bufs != nullptr && bufs->read() == nullptr) {
        delete bufs;
        return nullptr;
    }
    return bufs;
}

bool KRAVECacheWrite::isFragmented() const
{
    if (threshold < 0 || m_access.get() == nullptr)
        return false;
    const auto* heap = dynamic_cast<const KRAVMBufHeap*>(m_access.get()->write());
    return heap != nullptr && heap->getFreed() > uint32_t(threshold);
}

int KRAVECacheWrite::writeCache(KRAVECacheHeadType* head, KRAVMBuf* space)
{
    const KRAVECacheHeadType* current = m_head.get();
    KRAVMAccessBufs* bufs = m_access.get();
    if (current == nullptr || bufs == nullptr)
        return 0;
    *head = *current;
    // A part the old cache held must reach the new one: publishing a cache
    // that silently lost its list or configuration would lose the data.
    KRAConfigEntry config = current->config();
    if (config.offset != -1) {
        KRAKRConfig node(bufs, config.offset);
        config.offset = node.decode(space);
        if (config.offset == -1) {
            setErrorMessage("cannot copy the node configuration");
            return -1;
        }
    }
    head->setConfig(config);
    int list = current->veList();
    if (list != -1) {
        KRAVEList ves(bufs, list, nullptr);
        list = ves.decode(space);
        if (list == -1) {
            setErrorMessage("cannot copy the VE list");
            return -1;
        }
    }
    head->setVEList(list, current->stamp());
    return 0;
}
