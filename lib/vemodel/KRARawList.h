// Configuration keys without a slot of their own. Raw values never compare
// equal, so insert appends even when the name is present.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRARawValue.h"

extern template class KRAOffsetArrayIterator<KRARawValue>;
extern template class KRAOffsetArrayConstIterator<KRARawValue>;
extern template class KRAOffsetArray<KRARawValue>;

class KRA_EXPORT KRARawList : public KRAOffsetArray<KRARawValue> {
public:
    explicit KRARawList(KRAVMAccessBufs* bufs) : KRAOffsetArray<KRARawValue>(bufs, -1) {}
    KRARawList(KRAVMAccessBufs* bufs, int offset) : KRAOffsetArray<KRARawValue>(bufs, offset) {}
    KRARawList(const KRARawList&) = default;
    KRARawList& operator=(const KRARawList&) = default;

    // The first raw value whose name equals name byte for byte, or end().
    const_iterator find(const char* name) const;
    using KRAOffsetArray<KRARawValue>::find;
};
