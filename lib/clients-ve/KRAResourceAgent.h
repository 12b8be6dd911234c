// The client proxy of the resource allocator: VE identifiers and IPv4
// addresses handed out from the cluster's pools and taken back, each call
// one command to the operator "resourcer". Callers construct it with their
// node (there is no registry area for it) and own it.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAResource.h"

class IDRangeArray;
class KRANodeGeneric;

class KRA_EXPORT KRAResourceAgent : public KRARequestModificatorImpl<KRAResource>,
                                    public virtual KRAResource {
public:
    explicit KRAResourceAgent(KRANodeGeneric* node);
    ~KRAResourceAgent() override;

    // A VE identifier: *veid is sent when useVeid is set, and receives the
    // one granted. "force" goes out only together with an identifier.
    int allocateVE(int* veid, bool useVeid, bool test, bool force) override;
    // One "ip" per entry of resources, the dotted address of a fixed entry
    // or empty for any free one; the answer's pool fills the free entries.
    int allocate(int veid, AllocateResources* resources, bool test) override;
    // Gives back the sets given (a null set is left out, an empty one goes
    // as an empty pool); the answer must be "ok".
    int release(const IDRangeArray* ves, const IDRangeArray* ips) override;

    KRAResource* getThis() override { return this; }
};
