// Two stored texts: the base of templates, distributions and IP addresses.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"

// Stored record: first and its NUL, then second and its NUL; an absent text
// is stored empty, so it loads back as an empty text. Texts given to the
// constructor are kept, not copied: the caller keeps them alive until stored.
class KRA_EXPORT KRAStringPair : public KRATOffsetItem {
public:
    KRAStringPair() : first(nullptr), second(nullptr) {}
    KRAStringPair(const char* firstText, const char* secondText)
        : first(firstText), second(secondText)
    {}
    KRAStringPair(const KRAStringPair&) = default;
    KRAStringPair& operator=(const KRAStringPair&) = default;

    // A record whose two texts do not both end inside it loads as absent.
    void encode(const void* raw) override;
    int decode(KRAVMBuf* buf) const override;
    virtual bool isNull() const { return first == nullptr; }

    const char* first;
    const char* second;
};
