// A QoS value of a VE that crossed its barrier or limit.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAQOS.h"

#include <cstdint>

// Stored record of 36 bytes: the QoS part (24 bytes), the i32 alert type at
// byte 24 and the i64 current value at bytes 28-35. Alerts compare as their
// QoS parts do.
class KRA_EXPORT KRAQOSAlert : public KRAQOS {
public:
    static constexpr uint32_t kAlertSize = KRAQOS::kRecordSize + 12;

    KRAQOSAlert() : m_type(0), m_current(0) {}
    KRAQOSAlert(const KRAQOS& qos, int type, long long current)
        : KRAQOS(qos), m_type(type), m_current(current)
    {}
    // The parameter name bound against voc (null: the process vocabulary),
    // with every value 0.
    KRAQOSAlert(const char* name, const KRAVOC* voc)
        : KRAQOS(name, voc, 0, 0, 0), m_type(0), m_current(0)
    {}
    KRAQOSAlert(const KRAQOSAlert&) = default;
    KRAQOSAlert& operator=(const KRAQOSAlert&) = default;

    // A record shorter than 36 bytes loads as an empty alert.
    void encode(const void* raw) override;
    int decode(KRAVMBuf* buf) const override;
    unsigned int allocationSize() const override { return kAlertSize; }

    int getType() const { return m_type; }
    long long getCurrent() const { return m_current; }
    void setType(int type) { m_type = type; }
    void setCurrent(long long current) { m_current = current; }

private:
    int32_t m_type;
    int64_t m_current;
};

extern template class KRAOffsetArrayIterator<KRAQOSAlert>;
extern template class KRAOffsetArrayConstIterator<KRAQOSAlert>;
extern template class KRAOffsetArray<KRAQOSAlert>;
