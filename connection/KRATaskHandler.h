// The receiver through which a pipe delivers messages of a task or of a
// subscription, reports written messages and raw transfers, and drops it.
#pragma once

#include "common/Compiler.h"

#include "common/ConstRef.h"

class KRAMessage;

class KRA_EXPORT KRATaskHandler : public virtual ConstRef {
public:
    KRATaskHandler() {}
    virtual ~KRATaskHandler() {}

    // A message for this handler, which now owns it (destroy() or keep it).
    virtual int handle(KRAMessage* message) = 0;
    // The pipe dropped this handler (unsubscribed, forgotten or closed) with
    // the code of that operation; no message follows.
    virtual int abort(int code) = 0;
    // A message posted with this handler's task identifier, or a raw write,
    // has left completely; on the raw-mode handler: the peer switched to raw.
    virtual void writeFinished() {}
    // Raw read: data/len are every byte the pipe holds; store how many were
    // taken from the front in *consumed; true ends the raw read.
    virtual bool readFinished(char* data, int len, int* consumed);

    KRATaskHandler* copy()
    {
        ConstRef::copy();
        return this;
    }
};
