// The traffic rate of one traffic class on one network interface.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

#include <cstdint>

// Stored record of strlen(name) + 17 bytes: the i64 rate, the i32 class, the
// name and its NUL, and four zero bytes.
class KRA_EXPORT KRAInterfaceRate : public KRATOffsetItem {
public:
    static constexpr uint32_t kFixedSize = 12;

    KRAInterfaceRate(const char* nameText = nullptr, int cls = 0, long long rate = 0)
        : m_rate(rate), m_class(cls), m_name(nameText)
    {}

    // A record without its fixed part and a name ending inside it loads as
    // absent (no name, class and rate 0).
    void encode(const void* raw) override;
    // -1 without a name.
    int decode(KRAVMBuf* buf) const override;
    // Rate, class and name all equal.
    bool operator==(const KRATOffsetItem& other) const override;

    long long getRate() const { return m_rate; }
    int getClass() const { return m_class; }
    const char* getName() const { return m_name; }

private:
    int64_t m_rate;
    int32_t m_class;
    const char* m_name;
};

extern template class KRAOffsetArrayIterator<KRAInterfaceRate>;
extern template class KRAOffsetArrayConstIterator<KRAInterfaceRate>;
extern template class KRAOffsetArray<KRAInterfaceRate>;
extern template class KRAComplexOffsetArray<KRAInterfaceRate>;
