// The endpoint every request talks to: how a request reaches an agent
// (connections and timers) and the agent's address. Shared by reference.
#pragma once

#include "common/Compiler.h"
#include "common/ConstRef.h"

#include <string>

class KRAAsyncConnection;
class KRASyncConnection;
class KRATimeoutHandler;

class KRA_EXPORT KRANodeGeneric : public virtual ConstRef {
public:
    KRANodeGeneric() {}
    ~KRANodeGeneric() override {}
    KRANodeGeneric(const KRANodeGeneric&) = delete;
    KRANodeGeneric& operator=(const KRANodeGeneric&) = delete;

    // A new connection handle owned by the caller, or null.
    virtual KRAAsyncConnection* getAsyncConnection(bool exclusive) = 0;
    virtual KRASyncConnection* getSyncConnection(bool exclusive) = 0;
    // Arms or disarms a timer in the loop that serves the node's connections.
    virtual int addTimeoutHandler(KRATimeoutHandler* handler) = 0;
    virtual int delTimeoutHandler(KRATimeoutHandler* handler) = 0;
    // Host name or address text of the agent.
    virtual std::string getAgentAddress() = 0;
    // getAgentAddress() resolved to a dotted address; unresolved when the
    // lookup fails.
    virtual std::string getAgentIPAddress();

    KRANodeGeneric* copy()
    {
        ConstRef::copy();
        return this;
    }
};
