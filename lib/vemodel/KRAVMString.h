// A stored text.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

// Stored record: the text and its NUL. A loaded text points into the record.
class KRA_EXPORT KRAVMString : public KRATOffsetItem {
public:
    explicit KRAVMString(const char* text = nullptr) : m_text(text) {}

    // A record without a NUL inside its chunk loads as no text.
    void encode(const void* raw) override;
    // -1 without a text.
    int decode(KRAVMBuf* buf) const override;
    // The texts are equal byte for byte (two absent texts too).
    bool operator==(const KRATOffsetItem& other) const override;

    const char* getText() const { return m_text; }
    const char* c_str() const { return m_text; }

private:
    const char* m_text;
};

extern template class KRAOffsetArrayIterator<KRAVMString>;
extern template class KRAOffsetArrayConstIterator<KRAVMString>;
extern template class KRAOffsetArray<KRAVMString>;
