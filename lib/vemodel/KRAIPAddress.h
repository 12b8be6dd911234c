// An IP address of a VE with its netmask.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"
#include "lib/vemodel/KRAStringPair.h"

class KRA_EXPORT KRAIPAddress : public KRAStringPair {
public:
    KRAIPAddress() : ip(first), netmask(second) {}
    KRAIPAddress(const char* ipText, const char* netmaskText)
        : KRAStringPair(ipText, netmaskText), ip(first), netmask(second)
    {}
    KRAIPAddress(const KRAIPAddress& other) : KRAStringPair(other), ip(first), netmask(second) {}
    KRAIPAddress& operator=(const KRAIPAddress& other)
    {
        KRAStringPair::operator=(other);
        return *this;
    }

    // Both ip texts present and equal, or both absent; the netmask is not
    // compared.
    bool operator==(const KRATOffsetItem& other) const override;

    const char*& ip;
    const char*& netmask;
};

extern template class KRAOffsetArrayIterator<KRAIPAddress>;
extern template class KRAOffsetArrayConstIterator<KRAIPAddress>;
extern template class KRAOffsetArray<KRAIPAddress>;
