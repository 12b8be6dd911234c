/*
 * Loads and stores one interface rate record: encode reads the rate, class and name from it, and
 * decode writes them back as a new record.
 */
#include "lib/vemodel/KRAInterfaceRate.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

using namespace kralib_vm;

void KRAInterfaceRate::encode(const void* raw)
{
    // When the record or its name does not load, the item is absent, with a null name and a zero
    // rate and class.
    const uint8_t* record = raw == nullptr ? nullptr : kralib_vm::fixedRecord(raw, kFixedSize);
    m_name = record == nullptr ? nullptr : textAt(record, kFixedSize);
    m_rate = m_name == nullptr ? 0 : kralib_vm::loadI64(record);
    m_class = m_name == nullptr ? 0 : kralib_vm::loadI32(record + 8);
}

int KRAInterfaceRate::decode(KRAVMBuf* buf) const
{
    if (m_name == nullptr)
        return -1;
    // For example, the name eth0 gives length 5, so the record takes 12 + 5 + 4 = 21 bytes.
    size_t length = std::strlen(m_name) + 1;
    // Four bytes more than the fields use, left zero.
    return storeRecord(buf, kFixedSize + length + 4, [&](uint8_t* p) {
        kralib_vm::storeI64(p, m_rate);
        kralib_vm::storeI32(p + 8, m_class);
        std::memcpy(p + kFixedSize, m_name, length);
    });
}

bool KRAInterfaceRate::operator==(const KRATOffsetItem& other) const
{
    const auto* rate = dynamic_cast<const KRAInterfaceRate*>(&other);
    return rate != nullptr && rate->m_rate == m_rate && rate->m_class == m_class &&
           sameText(rate->m_name, m_name);
}
