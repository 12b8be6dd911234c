// A VE's capabilities.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRACapability.h"

// A VE's capabilities; insert keeps each capability once, the newest value
// last.
class KRA_EXPORT KRACapabilityList : public KRAOffsetArray<KRACapability> {
public:
    explicit KRACapabilityList(KRAVMAccessBufs* bufs) : KRAOffsetArray<KRACapability>(bufs, -1) {}
    KRACapabilityList(KRAVMAccessBufs* bufs, int offset)
        : KRAOffsetArray<KRACapability>(bufs, offset)
    {}
    KRACapabilityList(const KRACapabilityList&) = default;
    KRACapabilityList& operator=(const KRACapabilityList&) = default;
};
