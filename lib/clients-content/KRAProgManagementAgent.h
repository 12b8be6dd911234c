// The client proxy of program execution: a call becomes one "exec" command
// to the operator "progm" on the proxy's node. Collected mode returns the
// program's status and output in the answer; stream mode keeps the request
// open after the operator's "ok" and exchanges raw bytes on its connection
// through a stream-mode handler.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAProgManagement.h"
#include "lib/request/KRARequestModificator.h"

class KRANodeGeneric;

class KRA_EXPORT KRAProgManagementAgent : public KRARequestModificatorImpl<KRAProgManagement>,
                                          public virtual KRAProgManagement {
public:
    explicit KRAProgManagementAgent(KRANodeGeneric* node);
    ~KRAProgManagementAgent() override;

    // output given: collected mode, the answer's status and output go into
    // it. output null: stream mode, which needs an asynchronous handler
    // pending (a stream-mode handler drives the bytes); without one the
    // call is refused with -1 (last error -6) and nothing is sent, as the
    // request would never end for a synchronous caller. Results as every
    // proxy's: synchronous 0 or -1, asynchronous 0 once sent.
    int exec(int veid, const KRAProgMExecParams& params, KRAProgMExecOutput* output) override;

    KRAProgManagement* getThis() override { return this; }
};
