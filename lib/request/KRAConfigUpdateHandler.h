// The listener of agent configuration changes: told once per configuration
// a director publishes, with a cursor on a private copy of it.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestHandler.h"

class KRAConfigurationIterator;

class KRA_EXPORT KRAConfigUpdateHandler : public virtual KRARequestHandler {
public:
    // The cursor belongs to the configuration and is shared by every
    // listener of the same message, in whatever position the one before left
    // it; it is deleted after the last listener returns. The result is not
    // used.
    virtual int handleConfigUpdate(KRAConfigurationIterator* configuration) = 0;

    // A subscription has no command that succeeds or fails: nothing to do.
    void handleOk() override {}
    void handleError(const KRARequestErrorData&) override {}
};
