/*
 * Loads and stores a VE type as an 8-byte record of type code then parameter, and compares types
 * by code alone.
 */
#include "lib/vemodel/KRAVEType.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

using namespace kralib_vm;

void KRAVEType::encode(const void* raw)
{
    // A null raw and a record that fixedRecord rejects both load as type 0, parameter -1.
    const uint8_t* record = raw == nullptr ? nullptr : kralib_vm::fixedRecord(raw, kRecordSize);
    m_type = record == nullptr ? 0 : kralib_vm::loadI32(record);
    m_parameter = record == nullptr ? -1 : kralib_vm::loadI32(record + 4);
}

int KRAVEType::decode(KRAVMBuf* buf) const
{
    return storeRecord(buf, kRecordSize, [&](uint8_t* p) {
        kralib_vm::storeI32(p, m_type);
        kralib_vm::storeI32(p + 4, m_parameter);
    });
}

bool KRAVEType::operator==(const KRATOffsetItem& other) const
{
    const auto* type = dynamic_cast<const KRAVEType*>(&other);
    return type != nullptr && type->m_type == m_type;
}
