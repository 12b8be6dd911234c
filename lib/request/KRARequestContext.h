// The state of one sent request: it receives the replies of its packet,
// drives the request handler and the answer parsers, and reports progress.
// Reference counted through its task handler base.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATimeoutHandler.h"
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRAProgressProcess.h"

class KRA_EXPORT KRARequestContext : public KRATaskHandler,
                                     private KRATimeoutHandler,
                                     public virtual KRAErrorProcessSys,
                                     public virtual KRAProgressProcessSys {
public:
    KRARequestContext() {}
    ~KRARequestContext() override {}

    KRARequestContext* copy()
    {
        ConstRef::copy();
        return this;
    }
};
