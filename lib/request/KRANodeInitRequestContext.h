// The context the caller's handler holds for a whole node initialisation.
// It is never sent: it only lets the caller reach the operation (its main
// handler is the init handler) and never delivers a finish of its own.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestContext.h"

class KRA_EXPORT KRANodeInitRequestContext : public KRARequestContext {
public:
    // initHandler: no reference taken; the init handler forgets itself here
    // before it goes.
    explicit KRANodeInitRequestContext(KRARequestHandler* initHandler);
    ~KRANodeInitRequestContext() override;

    void forgetHandler() { setMainHandler(nullptr); }
};
