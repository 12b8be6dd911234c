#include "sys/ve/KRAVECacheWriteSystem.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "lib/vemodel/KRAVEList.h"

#include <ctime>
#include <string>

namespace {

const int kUpdateConfigs = 0x04;
const int kUpdateComplete = 0x20;
const int kRepairType = 4;

// The selected direct access, or null with the error text set.
KRAVEDirect* directAccess()
{
    KRAVEDirect* direct = KRAVEAccess::direct();
    if (direct == nullptr)
        setErrorMessage("no direct VE access selected");
    return direct;
}

} // namespace

KRAVEDirect* KRAVECacheWriteSystem::prepareCache()
{
    if (updateAccessBufs() != 0) {
        std::string previous = getErrorMessage();
        setErrorMessage("updateAccessBufs failed : %s", previous.c_str());
        return nullptr;
    }
    return directAccess();
}

int KRAVECacheWriteSystem::update(int mask)
{
    if (updateKRConfig(mask) != 0)
        return -1;
    KRAVEDirect* direct = directAccess();
    if (direct == nullptr)
        return -1;
    int r = direct->getVEIDsList(&mask, &m_ids);
    if (r != 0)
        return r;
    return updateVEs(m_ids, mask | kUpdateComplete);
}

int KRAVECacheWriteSystem::updateKRConfig(int /*mask*/)
{
    KRAVEDirect* direct = prepareCache();
    if (direct == nullptr)
        return -1;
    KRAVECacheHeadType* head = getHead();
    KRAConfigEntry entry = head->config();
    // The record is complete before the head names it; the old one is
    // released by the direct access and never reused, so a reader still
    // on it reads what it held.
    int r = direct->updateKRConfig(*getAccessBufs(), entry, false);
    if (r < 0)
        return -1;
    if (r == 0)
        head->setConfig(entry);
    return 0;
}

int KRAVECacheWriteSystem::updateVEs(const IDRangeArray& ids, int mask)
{
    KRAVEDirect* direct = prepareCache();
    if (direct == nullptr)
        return -1;
    KRAVMAccessBufs* bufs = getAccessBufs();
    KRAVECacheHeadType* head = getHead();
    KRAKRConfig node(bufs, head->config().offset);
    KRAVEList list(bufs, head->veList(), &node);
    list.mtime = head->stamp();
    if (direct->updateVEInList(list, mask | kUpdateConfigs, ids) != 0)
        return -1;
    removeRepairVEs(list, static_cast<long>(time(nullptr)));
    if (!list.isModified()) {
        head->setStamp(list.mtime);
        return 0;
    }
    int offset = list.decode(bufs->write());
    if (offset == -1) {
        setErrorMessage("cannot store the VE list");
        return -1;
    }
    int previous = head->veList();
    // Stamp first, then the offset: a reader that sees the new list sees
    // its stamp.
    head->setVEList(offset, list.mtime);
    bufs->write()->deallocate(previous);
    return 0;
}

void KRAVECacheWriteSystem::removeRepairVEs(KRAVEList& list, long now)
{
    KRAVMAccessBufs* bufs = list.getAccessBufs();
    for (int i = 0; i < static_cast<int>(list.size());) {
        const KRAVEEntry* entry = list.getByIndex(i);
        if (entry == nullptr || entry->configOffset() == -1 ||
            KRAVEConfig(nullptr, bufs, entry->configOffset()).getType().getType() != kRepairType) {
            ++i;
            continue;
        }
        // The entries after it move up one place: look at i again.
        KRAVEListIterator at(&list, i);
        list.erase(at);
        list.mtime = now;
    }
}
