// The client proxy of a node's VE cache operator ("ve_cache"): asks it to
// refresh what it caches about some VEs.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/request/KRARequestModificator.h"

class KRANodeGeneric;

class KRA_EXPORT KRAVECacheOperator : public KRARequestModificatorImpl<KRAVECacheOperator> {
public:
    explicit KRAVECacheOperator(KRANodeGeneric* node);
    ~KRAVECacheOperator() override;

    // Sends update_ve with ids as its VE list (an empty list too); 0 when
    // the operator answers ok, else the request's failure code.
    int updateVE(const IDRangeArray& ids);
    int updateVE(int veid);

    KRAVECacheOperator* getThis() override { return this; }
};
