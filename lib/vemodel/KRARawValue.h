// A configuration key without a slot of its own, with its value text.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

// Stored record: name, NUL, value, NUL. Raw values never compare equal.
class KRA_EXPORT KRARawValue : public KRATOffsetItem {
public:
    KRARawValue() : value(nullptr), name(nullptr) {}
    KRARawValue(const char* nameText, const char* valueText) : value(valueText), name(nameText) {}
    KRARawValue(const KRARawValue&) = default;
    KRARawValue& operator=(const KRARawValue&) = default;

    // A record whose two texts do not both end inside it loads as absent.
    void encode(const void* raw) override;
    // -1 unless both texts are present.
    int decode(KRAVMBuf* buf) const override;
    bool operator==(const KRATOffsetItem& /*other*/) const override { return false; }

    const char* value;
    const char* name;
};
