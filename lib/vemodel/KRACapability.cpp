/*
 * Keeps a process-wide, locked registry that gives each capability name one definition and the
 * next free index, and stores a capability as its definition's index and its value. encode turns a
 * stored index back into a definition through the same registry, so records read back only in the
 * process that wrote them.
 */
#include "lib/vemodel/KRACapability.h"

#include "common/KRALock.h"
#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// The process-wide names: one definition per name, indexes from 0 in the
// order the process first meets the names. Entries are never removed.
class CapabilityRegistry {
public:
    const KRACapabilityDefinition* byName(const char* name)
    {
        KRALockGuard guard(m_lock);
        auto found = m_byName.find(name);
        if (found != m_byName.end())
            return found->second.get();
        auto definition = std::make_unique<KRACapabilityDefinition>();
        // find failed, so emplace always inserts; the definition's name then points at the map's
        // own key.
        auto it = m_byName.emplace(name, std::move(definition)).first;
        it->second->name = it->first.c_str();
        it->second->index = m_next++;
        // Example: first names a, b get 0 and 1; a again returns the definition with 0.
        m_byIndex[it->second->index] = it->second.get();
        return it->second.get();
    }

    const KRACapabilityDefinition* byIndex(int index)
    {
        KRALockGuard guard(m_lock);
        auto found = m_byIndex.find(index);
        return found == m_byIndex.end() ? nullptr : found->second;
    }

private:
    KRALock m_lock;
    // The key string is the definition's own copy of the name; node-based
    // maps never move it.
    std::map<std::string, std::unique_ptr<KRACapabilityDefinition>> m_byName;
    std::map<int32_t, const KRACapabilityDefinition*> m_byIndex;
    int32_t m_next = 0;
};

CapabilityRegistry registry;

} // namespace

KRACapability::KRACapability(const char* name, bool value)
    : m_value(value ? 1 : 0), m_definition(getCapabilityDefinition(name))
{}

const KRACapabilityDefinition* KRACapability::getCapabilityDefinition(const char* name)
{
    return name == nullptr ? nullptr : registry.byName(name);
}

const KRACapabilityDefinition* KRACapability::getCapabilityDefinition(int index)
{
    return registry.byIndex(index);
}

void KRACapability::encode(const void* raw)
{
    const uint8_t* record = raw == nullptr ? nullptr : kralib_vm::fixedRecord(raw, kRecordSize);
    // A stored -1 finds nothing, since indexes start at 0, and the capability loads without a
    // definition.
    m_definition =
        record == nullptr ? nullptr : getCapabilityDefinition(kralib_vm::loadI32(record));
    // The value is kept even when no definition is found.
    m_value = record == nullptr ? 0 : kralib_vm::loadI32(record + 4);
}

int KRACapability::decode(KRAVMBuf* buf) const
{
    if (buf == nullptr)
        return -1;
    int offset = buf->allocate(allocationSize());
    if (offset == -1)
        return -1;
    auto* p = static_cast<uint8_t*>(buf->getPoint(offset));
    // -1 is the index encode reads back as no definition.
    kralib_vm::storeI32(p, m_definition == nullptr ? -1 : m_definition->index);
    kralib_vm::storeI32(p + 4, m_value);
    return offset;
}

bool KRACapability::operator==(const KRATOffsetItem& other) const
{
    const auto* capability = dynamic_cast<const KRACapability*>(&other);
    // A capability without a definition equals none, not even itself.
    return capability != nullptr && m_definition != nullptr &&
           capability->m_definition != nullptr &&
           capability->m_definition->index == m_definition->index;
}
