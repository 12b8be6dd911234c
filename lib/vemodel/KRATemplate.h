// An application or OS template, and a Linux distribution with its version.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArray.h"
#include "lib/vemodel/KRAStringPair.h"

#include <string>

// name and version are views of the pair's two texts. Templates never compare
// equal, so two lists that hold templates are never equal.
class KRA_EXPORT KRATemplate : public KRAStringPair {
public:
    KRATemplate() : name(first), version(second) {}
    KRATemplate(const char* nameText, const char* versionText)
        : KRAStringPair(nameText, versionText), name(first), version(second)
    {}
    KRATemplate(const KRATemplate& other) : KRAStringPair(other), name(first), version(second) {}
    KRATemplate& operator=(const KRATemplate& other)
    {
        KRAStringPair::operator=(other);
        return *this;
    }

    bool operator==(const KRATOffsetItem& /*other*/) const override { return false; }

    // "" without a name; the name alone without a (non-empty) version; else
    // name/version.
    std::string toString() const { return join('/'); }

    const char*& name;
    const char*& version;

protected:
    std::string join(char separator) const;
};

class KRA_EXPORT KRADistribution : public KRATemplate {
public:
    KRADistribution() = default;
    KRADistribution(const char* nameText, const char* versionText)
        : KRATemplate(nameText, versionText)
    {}

    // As the template's, with "-" between name and version.
    std::string toString() const { return join('-'); }
    // Splits at the last "-" when a digit follows it (fedora-core-4 gives
    // fedora-core and 4); otherwise the whole text is the name. Always 0.
    static int fromString(const std::string& text, std::string* name, std::string* version);
};

extern template class KRAOffsetArrayIterator<KRATemplate>;
extern template class KRAOffsetArrayConstIterator<KRATemplate>;
extern template class KRAOffsetArray<KRATemplate>;
extern template class KRAOffsetArrayIterator<KRADistribution>;
extern template class KRAOffsetArrayConstIterator<KRADistribution>;
extern template class KRAOffsetArray<KRADistribution>;
