#include "lib/vemodel/KRAKRConfig.h"

#include <ctime>

KRAKRConfig::KRAKRConfig(KRAVMAccessBufs* bufs, int offset)
    : KRAVEConfigBase(kSlots, bufs, offset), rates(getAccessBufs()), totalRates(getAccessBufs()),
      bandwidths(getAccessBufs(), -1), offlineServices(getAccessBufs(), -1),
      iptables(getAccessBufs(), -1), rawKeys(getAccessBufs(), -1)
{
    if (hasRecord()) {
        rates.init(storedSlot(0));
        totalRates.init(storedSlot(5));
        rawKeys.init(storedSlot(1));
        bandwidths.init(storedSlot(6));
        offlineServices.init(storedSlot(21));
        iptables.init(storedSlot(23));
    }
    mtime = static_cast<long>(std::time(nullptr));
}

KRAKRConfig::KRAKRConfig(const KRAKRConfig& other)
    : KRAVEConfigBase(other), KRAVEConfigCommon(other), rates(other.rates),
      totalRates(other.totalRates), bandwidths(other.bandwidths),
      offlineServices(other.offlineServices), iptables(other.iptables), rawKeys(other.rawKeys),
      mtime(other.mtime)
{}

KRAKRConfig::~KRAKRConfig() = default;

KRAKRConfig* KRAKRConfig::copy() const
{
    return new (std::nothrow) KRAKRConfig(*this);
}

bool KRAKRConfig::isModified() const
{
    return KRAVEConfigBase::isModified() ||
           anyModified(rates, totalRates, bandwidths, offlineServices, iptables, rawKeys);
}

int KRAKRConfig::decodeAll(int* offsets, KRAVMBuf* buf) const
{
    bool ok = true;
    storeList(offsets, 1, rawKeys, buf, ok);
    storeList(offsets, 0, rates, buf, ok);
    storeList(offsets, 5, totalRates, buf, ok);
    storeList(offsets, 6, bandwidths, buf, ok);
    storeList(offsets, 21, offlineServices, buf, ok);
    storeList(offsets, 23, iptables, buf, ok);
    KRAVMString text;
    for (int slot : {7, 8, 9, 2, 10, 11, 12, 13, 14, 15, 4, 3, 16, 18, 17, 19, 20, 22, 24})
        storeValue(offsets, slot, text, buf, ok);
    return ok ? 0 : -1;
}

void KRAKRConfig::deallocate(KRAVMBuf* /*buf*/, int /*offset*/)
{
    deallocateAll(rates, totalRates, bandwidths, offlineServices, iptables, rawKeys);
    KRAVMString text;
    for (int slot : {7, 8, 9, 2, 10, 11, 12, 13, 14, 15, 4, 3, 16, 18, 17, 19, 20, 22, 24})
        freeValue(slot, text);
}
