/*
 * Holds one QoS value: barrier, limit and a pointer to a shared definition found through the
 * definition map of a vocabulary version. The constructors bind the definition by name, from the
 * given vocabulary or the process vocabulary fetched once. encode() reads a stored record back,
 * resolving the definition by its index in the process-wide table, and decode() allocates and
 * writes the record. Equality looks only at definitions.
 */
#include "lib/vemodel/KRAQOS.h"

#include "lib/request/KRAVOC.h"
#include "lib/vemodel/KRAQOSDefinitionMap.h"
#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>
#include <mutex>

// Cached process vocabulary, written once under localVOCOnce.
const KRAVOC* KRAQOS::m_localVOC = nullptr;

namespace {

std::once_flag localVOCOnce;

} // namespace

KRAQOS::KRAQOS(const char* name, long long barrier, long long limit, int complexity)
    : m_barrier(barrier), m_limit(limit), m_definition(nullptr)
{
    // Without a process vocabulary the value keeps no definition.
    const KRAVOC* voc = getLocalVOC();
    if (voc != nullptr)
        updateDef(*voc, name, complexity);
}

KRAQOS::KRAQOS(const char* name, const KRAVOC* voc, long long barrier, long long limit,
               int complexity)
    : m_barrier(barrier), m_limit(limit), m_definition(nullptr)
{
    if (voc == nullptr)
        voc = getLocalVOC();
    if (voc != nullptr)
        updateDef(*voc, name, complexity);
}

const KRAVOC* KRAQOS::getLocalVOC() const
{
    // Set once for the process, whichever thread builds the first value.
    std::call_once(localVOCOnce, [] { m_localVOC = KRAVOC::getVOC(); });
    return m_localVOC;
}

void KRAQOS::updateDef(const KRAVOC& voc, const char* name, int complexity)
{
    // An existing binding is kept, and a null name binds nothing.
    if (m_definition != nullptr || name == nullptr)
        return;
    // An empty version gives no map, which leaves the value without a definition.
    KRAQOSDefinitionMap* map = KRAQOSDefinitionMap::getQOSDefMap(voc.getVersion());
    if (map != nullptr)
        m_definition = map->getVocDef(name, complexity);
}

bool KRAQOS::encodeQOS(const void* raw, uint32_t size)
{
    // A null or too-short record empties the value and reports false.
    const uint8_t* record = raw == nullptr ? nullptr : kralib_vm::fixedRecord(raw, size);
    if (record == nullptr) {
        m_barrier = 0;
        m_limit = 0;
        m_definition = nullptr;
        return false;
    }
    m_barrier = kralib_vm::loadI64(record);
    m_limit = kralib_vm::loadI64(record + 8);
    // The unlisted flag comes back with the definition itself.
    m_definition = KRAQOSDefinitionMap::getIdxDef(kralib_vm::loadI32(record + 16));
    return true;
}

void KRAQOS::encode(const void* raw)
{
    encodeQOS(raw, kRecordSize);
}

int KRAQOS::decodeQOS(KRAVMBuf* buf) const
{
    // Without a definition nothing is allocated.
    if (m_definition == nullptr || buf == nullptr)
        return -1;
    int offset = buf->allocate(allocationSize());
    if (offset == -1)
        return -1;
    auto* p = static_cast<uint8_t*>(buf->getPoint(offset));
    kralib_vm::storeI64(p, m_barrier);
    kralib_vm::storeI64(p + 8, m_limit);
    kralib_vm::storeI32(p + 16, m_definition->getIndex());
    // The flag byte follows the index at byte 20.
    p[20] = m_definition->isUnlisted() ? 1 : 0;
    return offset;
}

int KRAQOS::decode(KRAVMBuf* buf) const
{
    return decodeQOS(buf);
}

bool KRAQOS::operator==(const KRATOffsetItem& other) const
{
    const auto* q = dynamic_cast<const KRAQOS*>(&other);
    // The test is one-sided: this value may be unlisted while other must be listed, so a == b and
    // b == a can differ.
    return q != nullptr && q->isValid() && m_definition != nullptr &&
           std::strcmp(m_definition->getLowerName(), q->m_definition->getLowerName()) == 0;
}

const char* KRAQOS::getName() const
{
    return m_definition == nullptr ? nullptr : m_definition->getLowerName();
}

const char* KRAQOS::getUpperCaseName() const
{
    return m_definition == nullptr ? nullptr : m_definition->getUpperName();
}
