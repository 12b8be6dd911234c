// A connection handle as client code holds it: copies share one state, and
// the last copy to go releases it.
#pragma once

#include "common/Compiler.h"
#include "common/SharedRef.h"
#include "connection/KRATaskId.h"

#include <vector>

class KRA_EXPORT KRAConnection : public SharedRef {
public:
    KRAConnection() {}
    KRAConnection(const KRAConnection& other) : SharedRef(other) {}
    ~KRAConnection() override {}

    // A new handle on the same state, owned by the caller.
    KRAConnection* copy() const override = 0;
    virtual int forgetAll(int code) = 0;
    virtual int forgetMsg(const KRATaskId& id, int code) = 0;
    virtual int forgetMsg(const std::vector<const KRATaskId*>* ids, int code) = 0;
    virtual void close() {}
};
