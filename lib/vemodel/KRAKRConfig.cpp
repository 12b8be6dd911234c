/*
 * Builds the node configuration over its stored slot record and loads the six lists from their
 * slots. decodeAll stores the lists, then the text slots in kTextSlots order, collecting their
 * offsets; deallocate releases the same items.
 */
#include "lib/vemodel/KRAKRConfig.h"

#include <ctime>

KRAKRConfig::KRAKRConfig(KRAVMAccessBufs* bufs, int offset)
    : KRAVEConfigBase(kSlots, bufs, offset), rates(getAccessBufs()), totalRates(getAccessBufs()),
      bandwidths(getAccessBufs(), -1), offlineServices(getAccessBufs(), -1),
      iptables(getAccessBufs(), -1), rawKeys(getAccessBufs(), -1)
{
    // Without a stored record, the lists keep the empty views set above.
    if (hasRecord()) {
        // One block holds most lists of a stored record, as for a VE's.
        KRAVMSpan span;
        rates.init(storedSlot(kRate), span);
        totalRates.init(storedSlot(kTotalRate), span);
        rawKeys.init(storedSlot(kRawKeys), span);
        bandwidths.init(storedSlot(kBandwidth), span);
        offlineServices.init(storedSlot(kOfflineService), span);
        iptables.init(storedSlot(kIPTables), span);
    }
    // Stamps the current second with counter 0, through KRAModTime's assignment.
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
    // Gives null instead of an exception when allocation fails.
    return new (std::nothrow) KRAKRConfig(*this);
}

bool KRAKRConfig::isModified() const
{
    // The configuration counts as modified when its slots or any one of its lists changed.
    return KRAVEConfigBase::isModified() ||
           anyModified(rates, totalRates, bandwidths, offlineServices, iptables, rawKeys);
}

int KRAKRConfig::decodeAll(int* offsets, KRAVMBuf* buf) const
{
    // ok is passed to every store, and -1 comes back when it ends false.
    bool ok = true;
    storeList(offsets, kRawKeys, rawKeys, buf, ok);
    storeList(offsets, kRate, rates, buf, ok);
    storeList(offsets, kTotalRate, totalRates, buf, ok);
    storeList(offsets, kBandwidth, bandwidths, buf, ok);
    storeList(offsets, kOfflineService, offlineServices, buf, ok);
    storeList(offsets, kIPTables, iptables, buf, ok);
    // One scratch string serves every text slot.
    KRAVMString text;
    for (Slot slot : kTextSlots)
        storeValue(offsets, slot, text, buf, ok);
    return ok ? 0 : -1;
}

void KRAKRConfig::deallocate(KRAVMBuf* /*buf*/, int /*offset*/)
{
    deallocateAll(rates, totalRates, bandwidths, offlineServices, iptables, rawKeys);
    KRAVMString text;
    for (Slot slot : kTextSlots)
        freeValue(slot, text);
}
