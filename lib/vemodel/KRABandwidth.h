// The bandwidth of one network interface.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

#include <cstdint>

// Stored record of strlen(name) + 13 bytes: the i64 bandwidth, the name and
// its NUL, and four zero bytes.
class KRA_EXPORT KRABandwidth : public KRATOffsetItem {
public:
    static constexpr uint32_t kFixedSize = 8;

    KRABandwidth(const char* nameText = nullptr, long long bandwidth = 0)
        : m_bandwidth(bandwidth), m_name(nameText)
    {}

    // A record without its fixed part and a name ending inside it loads as
    // absent (no name, bandwidth 0).
    void encode(const void* raw) override;
    // -1 without a name.
    int decode(KRAVMBuf* buf) const override;
    // Bandwidth and name equal.
    bool operator==(const KRATOffsetItem& other) const override;

    long long getBandwidth() const { return m_bandwidth; }
    const char* getName() const { return m_name; }

private:
    int64_t m_bandwidth;
    const char* m_name;
};

extern template class KRAOffsetArrayIterator<KRABandwidth>;
extern template class KRAOffsetArrayConstIterator<KRABandwidth>;
extern template class KRAOffsetArray<KRABandwidth>;
