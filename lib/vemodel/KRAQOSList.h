// A VE's QoS parameters.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAQOS.h"

class KRAVOC;

class KRA_EXPORT KRAQOSList : public KRAOffsetArray<KRAQOS> {
public:
    explicit KRAQOSList(KRAVMAccessBufs* bufs) : KRAOffsetArray<KRAQOS>(bufs, -1) {}
    KRAQOSList(KRAVMAccessBufs* bufs, int offset) : KRAOffsetArray<KRAQOS>(bufs, offset) {}
    KRAQOSList(const KRAQOSList&) = default;
    KRAQOSList& operator=(const KRAQOSList&) = default;

    // The first valid item whose name equals name in lower case, or end().
    iterator find(const char* name);
    const_iterator find(const char* name) const;
    using KRAOffsetArray<KRAQOS>::find;

    // Fills the QoS definitions of voc's version from voc; 0, or -1 (also
    // for a vocabulary without a version).
    static int initIndexMap(KRAVOC& voc);
};
