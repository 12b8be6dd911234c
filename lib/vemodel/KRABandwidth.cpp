/*
 * Reads and writes a bandwidth record: the i64 at offset 0 and the name text from kFixedSize.
 */
#include "lib/vemodel/KRABandwidth.h"

#include "lib/vemodel/internal/StoredBytes.h"

#include <cstring>

using namespace kralib_vm;

void KRABandwidth::encode(const void* raw)
{
    const uint8_t* record = raw == nullptr ? nullptr : kralib_vm::fixedRecord(raw, kFixedSize);
    m_name = record == nullptr ? nullptr : textAt(record, kFixedSize);
    // The bandwidth is read only when a name was found, so an absent record stays at 0.
    m_bandwidth = m_name == nullptr ? 0 : kralib_vm::loadI64(record);
}

int KRABandwidth::decode(KRAVMBuf* buf) const
{
    if (m_name == nullptr)
        return -1;
    size_t length = std::strlen(m_name) + 1;
    // Example: name "eth0" gives 8 + 5 + 4 = 17 bytes.
    return storeRecord(buf, kFixedSize + length + 4, [&](uint8_t* p) {
        kralib_vm::storeI64(p, m_bandwidth);
        std::memcpy(p + kFixedSize, m_name, length);
    });
}

bool KRABandwidth::operator==(const KRATOffsetItem& other) const
{
    const auto* bandwidth = dynamic_cast<const KRABandwidth*>(&other);
    return bandwidth != nullptr && bandwidth->m_bandwidth == m_bandwidth &&
           sameText(bandwidth->m_name, m_name);
}
