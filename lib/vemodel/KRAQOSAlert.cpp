/*
 * Extends the QoS record with the alert type at byte 24 and the current value at byte 28, reading
 * and writing them around the QoS part.
 */
#include "lib/vemodel/KRAQOSAlert.h"

#include "lib/vemodel/internal/StoredBytes.h"

void KRAQOSAlert::encode(const void* raw)
{
    // encodeQOS already emptied the QoS part; the alert fields are zeroed to match.
    if (!encodeQOS(raw, kAlertSize)) {
        m_type = 0;
        m_current = 0;
        return;
    }
    const auto* record = static_cast<const uint8_t*>(raw);
    m_type = kralib_vm::loadI32(record + kRecordSize);
    m_current = kralib_vm::loadI64(record + kRecordSize + 4);
}

int KRAQOSAlert::decode(KRAVMBuf* buf) const
{
    // decodeQOS allocates allocationSize(), which here is 36, so there is room for the alert
    // fields.
    int offset = decodeQOS(buf);
    if (offset == -1)
        return -1;
    auto* record = static_cast<uint8_t*>(buf->getPoint(offset));
    kralib_vm::storeI32(record + kRecordSize, m_type);
    kralib_vm::storeI64(record + kRecordSize + 4, m_current);
    return offset;
}

// Instantiated here, beside the type, instead of in the shared instances file.
template class KRAOffsetArrayIterator<KRAQOSAlert>;
template class KRAOffsetArrayConstIterator<KRAQOSAlert>;
template class KRAOffsetArray<KRAQOSAlert>;
