// The two ends of one haul stream, shared by reference: the source, where
// the producer writes, and the destination, where the consumer reads.
#pragma once

#include "common/Compiler.h"
#include "common/ConstRef.h"

class DRAHandle;

class KRA_EXPORT DRAHandlePair : public virtual ConstRef {
public:
    ~DRAHandlePair() override;

    // Each end with a new reference (the caller releases it), or null.
    virtual DRAHandle* getSrc() = 0;
    virtual DRAHandle* getDst() = 0;

    DRAHandlePair* copy()
    {
        ConstRef::copy();
        return this;
    }
};
