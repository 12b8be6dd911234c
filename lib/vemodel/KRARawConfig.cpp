/*
 * Wraps one stored record whose slot 0 holds the raw keys list. Loading, copying, storing and
 * releasing that list go along with the base record.
 */
#include "lib/vemodel/KRARawConfig.h"

#include <new>

KRARawConfig::KRARawConfig(KRAVMAccessBufs* bufs, int offset)
    : KRAVEConfigBase(kSlots, bufs, offset), rawKeys(getAccessBufs(), -1)
{
    // Without a record, rawKeys stays the empty list it was built with at offset -1.
    if (hasRecord())
        rawKeys.init(storedSlot(0));
}

KRARawConfig::KRARawConfig(const KRARawConfig& other)
    : KRAVEConfigBase(other), rawKeys(other.rawKeys)
{}

KRARawConfig* KRARawConfig::copy() const
{
    return new (std::nothrow) KRARawConfig(*this);
}

bool KRARawConfig::isModified() const
{
    return KRAVEConfigBase::isModified() || rawKeys.isModified();
}

int KRARawConfig::decodeAll(int* offsets, KRAVMBuf* buf) const
{
    bool ok = true;
    storeList(offsets, 0, rawKeys, buf, ok);
    return ok ? 0 : -1;
}

void KRARawConfig::deallocate(KRAVMBuf* /*buf*/, int /*offset*/)
{
    rawKeys.deallocate(nullptr, -1);
}
