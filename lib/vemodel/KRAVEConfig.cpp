/*
 * Builds one VE's configuration over a stored slot record and writes it back into a space. The
 * constructor opens each list from its stored slot, and the base class keeps changed single values
 * in a change table. decodeAll copies every list and value into a target space before the base
 * writes a new slot record, and deallocate releases the same pieces. An attached node
 * configuration handle supplies defaults and, until the VE's rates change, the rate list itself.
 * saveToFile and readFromFile carry the configuration through message hooks that are registered
 * elsewhere, and both fail while none is registered.
 */
#include "lib/vemodel/KRAVEConfig.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEMessageHooks.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <memory>
#include <new>

namespace {

// A value of each slot's kind to copy or release the stored bytes through.
struct Scratch {
    KRAVMString text;
    KRAVEType type;
    KRATemplate pair;

    // Picks the scratch value whose stored layout matches the slot: the VE type for kVEType, a
    // template pair for OSTEMPLATE and DISTRIBUTION, and a text for every other slot.
    KRATOffsetItem& of(KRAVEConfig::Slot slot)
    {
        if (slot == KRAVEConfig::kVEType)
            return type;
        if (slot == KRAVEConfig::kOSTemplate || slot == KRAVEConfig::kDistribution)
            return pair;
        // Also the OFFLINE_SERVICE list's record: one chunk, as a text is.
        return text;
    }
};

} // namespace

// Lists start unattached at offset -1 and are opened only when a stored record exists, so a new
// configuration keeps every list empty and does not borrow the node's rates.
KRAVEConfig::KRAVEConfig(KRAKRConfig* node, KRAVMAccessBufs* bufs, int offset)
    : KRAVEConfigBase(kSlots, bufs, offset), nameservers(getAccessBufs(), -1),
      ipAddresses(getAccessBufs(), -1), searchDomains(getAccessBufs(), -1),
      offlineServices(getAccessBufs(), -1), templates(getAccessBufs(), -1), qos(getAccessBufs()),
      rates(getAccessBufs()), nbhHostnames(getAccessBufs(), -1), nbhServices(getAccessBufs(), -1),
      iptables(getAccessBufs(), -1), caches(getAccessBufs(), -1), capabilities(getAccessBufs()),
      m_node(node == nullptr ? nullptr : node->copy())
{
    if (!hasRecord())
        return;
    // The lists of one stored configuration lie side by side: most of them
    // are found in the block of the first.
    KRAVMSpan span;
    nameservers.init(storedSlot(kNameserver), span);
    qos.init(storedSlot(kQOS), span);
    ipAddresses.init(storedSlot(kIPAddress), span);
    searchDomains.init(storedSlot(kSearchDomain), span);
    templates.init(storedSlot(kTemplates), span);
    capabilities.init(storedSlot(kCapabilities), span);
    nbhHostnames.init(storedSlot(kNBHHostname), span);
    nbhServices.init(storedSlot(kNBHService), span);
    offlineServices.init(storedSlot(kOfflineService), span);
    caches.init(storedSlot(kKRCache), span);
    iptables.init(storedSlot(kIPTables), span);
    // Rates are borrowed from the node only when a node is attached and the record has no rate
    // list of its own (slot -1); a stored rate list wins even when a node is attached.
    if (m_node != nullptr && storedSlot(kRate) == -1)
        rates.initComplex(m_node->rates);
    else
        rates.init(storedSlot(kRate), span);
}

// The base and every list are copied member by member, and the node gets a handle of its own
// through copy(), which this object's destructor deletes.
KRAVEConfig::KRAVEConfig(const KRAVEConfig& other)
    : KRAVEConfigBase(other), KRAVEConfigCommon(other), nameservers(other.nameservers),
      ipAddresses(other.ipAddresses), searchDomains(other.searchDomains),
      offlineServices(other.offlineServices), templates(other.templates), qos(other.qos),
      rates(other.rates), nbhHostnames(other.nbhHostnames), nbhServices(other.nbhServices),
      iptables(other.iptables), caches(other.caches), capabilities(other.capabilities),
      m_node(other.m_node == nullptr ? nullptr : other.m_node->copy())
{}

KRAVEConfig::~KRAVEConfig()
{
    delete m_node;
}

// Null when memory runs out, because nothrow new is used.
KRAVEConfig* KRAVEConfig::copy() const
{
    return new (std::nothrow) KRAVEConfig(*this);
}

// Without a node nothing is borrowed, so nothing is done. Otherwise the rates are detached from
// the node's list first; then the handle is deleted and cleared, so the destructor deletes nothing
// a second time.
void KRAVEConfig::removeKR()
{
    if (m_node == nullptr)
        return;
    rates.removeComplex();
    delete m_node;
    m_node = nullptr;
}

// Only an unset slot falls back to the node; with no node attached the result stays null.
void* KRAVEConfig::getValueEx(int slot, int nodeSlot) const
{
    void* value = getValue(slot);
    if (value == nullptr && m_node != nullptr)
        value = m_node->getValue(nodeSlot);
    return value;
}

// True when a single value or any of the twelve lists changed; decode relies on this to reuse the
// stored record as it is.
bool KRAVEConfig::isModified() const
{
    return KRAVEConfigBase::isModified() ||
           anyModified(nameservers, qos, rates, ipAddresses, searchDomains, templates, nbhHostnames,
                       nbhServices, iptables, caches, capabilities, offlineServices);
}

// Fills offsets with one offset per slot in buf: the lists first, then the single values in
// kValueSlots order. Storing goes on after a failure, and ok turning false makes the result -1.
int KRAVEConfig::decodeAll(int* offsets, KRAVMBuf* buf) const
{
    bool ok = true;
    storeList(offsets, kNameserver, nameservers, buf, ok);
    storeList(offsets, kQOS, qos, buf, ok);
    // Rates still borrowed from the node stay the node's: the slot stays
    // unset, so the stored VE keeps following the node's list.
    if (rates.isBorrowed() && !rates.isModified())
        offsets[kRate] = -1;
    else
        storeList(offsets, kRate, rates, buf, ok);
    storeList(offsets, kIPAddress, ipAddresses, buf, ok);
    storeList(offsets, kSearchDomain, searchDomains, buf, ok);
    storeList(offsets, kTemplates, templates, buf, ok);
    storeList(offsets, kNBHHostname, nbhHostnames, buf, ok);
    storeList(offsets, kNBHService, nbhServices, buf, ok);
    storeList(offsets, kIPTables, iptables, buf, ok);
    storeList(offsets, kKRCache, caches, buf, ok);
    storeList(offsets, kCapabilities, capabilities, buf, ok);
    // One scratch serves every value slot, since each value is read into the member of its own
    // kind just before it is copied into buf.
    Scratch scratch;
    for (Slot slot : kValueSlots) {
        // OFFLINE_SERVICE is a list, but it is stored at its place among the values, so its chunk
        // keeps that position in the target.
        if (slot == kOfflineService)
            storeList(offsets, slot, offlineServices, buf, ok);
        else
            storeValue(offsets, slot, scratch.of(slot), buf, ok);
    }
    return ok ? 0 : -1;
}

void KRAVEConfig::deallocate(KRAVMBuf* /*buf*/, int /*offset*/)
{
    // Lists are released where they lie, and rates only when they are this configuration's own.
    deallocateAll(nameservers, ipAddresses, searchDomains, offlineServices, templates, qos);
    // Borrowed rates are the node's to release.
    if (!rates.isBorrowed() || rates.isModified())
        rates.deallocate(nullptr, -1);
    deallocateAll(nbhHostnames, nbhServices, iptables, caches, capabilities);
    // freeValue releases each value from the write space when it was changed, else from the stored
    // record; OFFLINE_SERVICE's record goes through the text scratch as one chunk.
    Scratch scratch;
    for (Slot slot : kValueSlots)
        freeValue(slot, scratch.of(slot));
}

const char* KRAVEConfig::getVERootVar() const
{
    return getTextEx(kVERoot, KRAKRConfig::kVERoot);
}

const char* KRAVEConfig::getVEPrivateVar() const
{
    return getTextEx(kVEPrivate, KRAKRConfig::kVEPrivate);
}

KRAVEType KRAVEConfig::getType() const
{
    void* raw = getValue(kVEType);
    if (raw == nullptr)
        return KRAVEType(1, -1);
    KRAVEType type;
    // encode reads stored bytes into a value object; decode is the other direction, writing the
    // object into a space.
    type.encode(raw);
    return type;
}

// Only the VE's own slot is read; unlike getOnBoot, there is no fallback to the node.
KRATemplate KRAVEConfig::getOSTemplate() const
{
    KRATemplate value;
    void* raw = getValue(kOSTemplate);
    if (raw != nullptr)
        value.encode(raw);
    return value;
}

KRADistribution KRAVEConfig::getDistribution() const
{
    KRADistribution value;
    void* raw = getValue(kDistribution);
    if (raw != nullptr)
        value.encode(raw);
    return value;
}

// Builds an empty "packet" message, lets the registered addVEConfig write this configuration at
// the cursor, and saves the message as text. Each earlier step returns -1 on failure, and only the
// last step writes the file.
int KRAVEConfig::saveToFile(const std::string& path) const
{
    if (!KRAVEMessageHooks::hooks().addVEConfig) {
        KRAVEMessageHooks::reportMissing();
        return -1;
    }
    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew());
    if (message.get() == nullptr || message->create("packet") != 0)
        return -1;
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor ||
        KRAVEMessageHooks::addVEConfig(*this, cursor.get(), nullptr, nullptr, false) != 0)
        return -1;
    return message->toTextFile(path);
}

int KRAVEConfig::readFromFile(const std::string& path, KRANode* node)
{
    if (!KRAVEMessageHooks::hooks().parseVEConfig) {
        KRAVEMessageHooks::reportMissing();
        return -1;
    }
    // The file is loaded whole into a message, and parseVEConfig then fills this configuration in
    // place from its cursor.
    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew());
    if (message.get() == nullptr || message->fromTextFile(path) != 0)
        return -1;
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor || KRAVEMessageHooks::parseVEConfig(cursor.get(), *this, node, true, false) != 0)
        return -1;
    return 0;
}
