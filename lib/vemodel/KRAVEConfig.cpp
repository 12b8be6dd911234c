#include "lib/vemodel/KRAVEConfig.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEMessageHooks.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <memory>
#include <new>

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
    nameservers.init(storedSlot(5));
    qos.init(storedSlot(6));
    ipAddresses.init(storedSlot(10));
    searchDomains.init(storedSlot(11));
    templates.init(storedSlot(12));
    capabilities.init(storedSlot(13));
    nbhHostnames.init(storedSlot(20));
    nbhServices.init(storedSlot(21));
    offlineServices.init(storedSlot(23));
    caches.init(storedSlot(24));
    iptables.init(storedSlot(25));
    if (m_node != nullptr && storedSlot(7) == -1)
        rates.initComplex(m_node->rates);
    else
        rates.init(storedSlot(7));
}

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

KRAVEConfig* KRAVEConfig::copy() const
{
    return new (std::nothrow) KRAVEConfig(*this);
}

void KRAVEConfig::removeKR()
{
    if (m_node == nullptr)
        return;
    rates.removeComplex();
    delete m_node;
    m_node = nullptr;
}

void* KRAVEConfig::getValueEx(int slot, int nodeSlot) const
{
    void* value = getValue(slot);
    if (value == nullptr && m_node != nullptr)
        value = m_node->getValue(nodeSlot);
    return value;
}

bool KRAVEConfig::isModified() const
{
    return KRAVEConfigBase::isModified() ||
           anyModified(nameservers, qos, rates, ipAddresses, searchDomains, templates, nbhHostnames,
                       nbhServices, iptables, caches, capabilities, offlineServices);
}

int KRAVEConfig::decodeAll(int* offsets, KRAVMBuf* buf) const
{
    bool ok = true;
    storeList(offsets, 5, nameservers, buf, ok);
    storeList(offsets, 6, qos, buf, ok);
    // Rates still borrowed from the node stay the node's: the slot stays
    // unset, so the stored VE keeps following the node's list.
    if (rates.isBorrowed() && !rates.isModified())
        offsets[7] = -1;
    else
        storeList(offsets, 7, rates, buf, ok);
    storeList(offsets, 10, ipAddresses, buf, ok);
    storeList(offsets, 11, searchDomains, buf, ok);
    storeList(offsets, 12, templates, buf, ok);
    storeList(offsets, 20, nbhHostnames, buf, ok);
    storeList(offsets, 21, nbhServices, buf, ok);
    storeList(offsets, 25, iptables, buf, ok);
    storeList(offsets, 24, caches, buf, ok);
    storeList(offsets, 13, capabilities, buf, ok);
    KRAVMString text;
    KRAVEType type;
    KRATemplate pair;
    for (int slot : {0, 4, 8, 9, 14, 1, 2, 3, 16, 17, 19, 22, 18}) {
        KRATOffsetItem& scratch = slot == 4
                                      ? static_cast<KRATOffsetItem&>(type)
                                      : (slot == 14 ? static_cast<KRATOffsetItem&>(pair) : text);
        storeValue(offsets, slot, scratch, buf, ok);
    }
    storeList(offsets, 23, offlineServices, buf, ok);
    for (int slot : {26, 27, 28, 29})
        storeValue(offsets, slot, text, buf, ok);
    storeValue(offsets, 15, pair, buf, ok);
    return ok ? 0 : -1;
}

void KRAVEConfig::deallocate(KRAVMBuf* /*buf*/, int /*offset*/)
{
    deallocateAll(nameservers, ipAddresses, searchDomains, offlineServices, templates, qos);
    // Borrowed rates are the node's to release.
    if (!rates.isBorrowed() || rates.isModified())
        rates.deallocate(nullptr, -1);
    deallocateAll(nbhHostnames, nbhServices, iptables, caches, capabilities);
    KRAVMString text;
    KRAVEType type;
    KRATemplate pair;
    for (int slot : {0, 4, 8, 9, 1, 2, 3, 14, 16, 17, 19, 22, 18, 23, 26, 27, 29, 28, 15}) {
        KRATOffsetItem& scratch =
            slot == 4 ? static_cast<KRATOffsetItem&>(type)
                      : (slot == 14 || slot == 15 ? static_cast<KRATOffsetItem&>(pair) : text);
        freeValue(slot, scratch);
    }
}

const char* KRAVEConfig::getVERootVar() const
{
    return getTextEx(8, 7);
}

const char* KRAVEConfig::getVEPrivateVar() const
{
    return getTextEx(9, 8);
}

KRAVEType KRAVEConfig::getType() const
{
    void* raw = getValue(4);
    if (raw == nullptr)
        return KRAVEType(1, -1);
    KRAVEType type;
    type.encode(raw);
    return type;
}

KRATemplate KRAVEConfig::getOSTemplate() const
{
    KRATemplate value;
    void* raw = getValue(14);
    if (raw != nullptr)
        value.encode(raw);
    return value;
}

KRADistribution KRAVEConfig::getDistribution() const
{
    KRADistribution value;
    void* raw = getValue(15);
    if (raw != nullptr)
        value.encode(raw);
    return value;
}

int KRAVEConfig::saveToFile(const std::string& path) const
{
    if (!KRAVEMessageHooks::hooks().addVEConfig) {
        KRAVEMessageHooks::reportMissing();
        return -1;
    }
    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew());
    if (message.get() == nullptr || message->create("packet") != 0)
        return -1;
    std::unique_ptr<KRAMessageIterator> cursor(message->newIterator());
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
    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew());
    if (message.get() == nullptr || message->fromTextFile(path) != 0)
        return -1;
    std::unique_ptr<KRAMessageIterator> cursor(message->newIterator());
    if (!cursor || KRAVEMessageHooks::parseVEConfig(cursor.get(), *this, node, true, false) != 0)
        return -1;
    return 0;
}
