// The management interface of VE identifier and resource allocation. Its
// client proxy sends every call to the operator "resourcer". The operations
// keep their slot order, which is the contract between the client proxies, the
// local implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

class AllocateResources;
class IDRangeArray;

class KRA_EXPORT KRAResource : public virtual KRARequestModificator<KRAResource> {
public:
    ~KRAResource() override {}

    virtual int allocateVE(int*, bool, bool, bool) = 0;
    virtual int allocate(int, AllocateResources*, bool) = 0;
    virtual int release(const IDRangeArray*, const IDRangeArray*) = 0;
};
