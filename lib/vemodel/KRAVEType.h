// The type of a VE, with the VE it relates to.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

#include <cstdint>

// Stored record: 8 bytes, the i32 type code then the i32 parameter (-1 for
// none). Type codes: 0 unknown, 1 regular, 2 shared, 3 shared_base, 4 repair,
// 5 repaired.
class KRA_EXPORT KRAVEType : public KRATOffsetItem {
public:
    static constexpr uint32_t kRecordSize = 8;

    KRAVEType(int type = 0, int parameter = -1) : m_type(type), m_parameter(parameter) {}

    // A record shorter than 8 bytes loads as the unknown type.
    void encode(const void* raw) override;
    int decode(KRAVMBuf* buf) const override;
    // The types are equal; the parameter is not compared.
    bool operator==(const KRATOffsetItem& other) const override;
    virtual bool operator==(int type) const { return m_type == type; }
    virtual bool operator!=(int type) const { return m_type != type; }
    using KRATOffsetItem::operator!=;

    bool isComplex() const { return m_parameter != -1; }
    bool isKnown() const { return m_type != 0; }
    bool isSpecial() const { return m_type != 1; }
    int getType() const { return m_type; }
    int getParameter() const { return m_parameter; }

private:
    int32_t m_type;
    int32_t m_parameter;
};
