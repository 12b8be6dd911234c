// A light node for operator code that asks synchronously: every connection
// it hands out writes over the operator's link to its director and reads
// the answer with a blocking read on it. It offers no asynchronous
// connections and no caches.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRANode.h"

#include <string>

class KRAOperatorFunctional;

class KRA_EXPORT KRASyncNode : public KRANode {
public:
    // host: the node the director forwards to; "" for the operator's own.
    KRASyncNode(const std::string& host, KRAOperatorFunctional* op);
    ~KRASyncNode() override;

    // Null: only synchronous requests.
    KRAAsyncConnection* getAsyncConnection(bool exclusive) override;
    // A new connection each call, owned by the caller.
    KRASyncConnection* getSyncConnection(bool exclusive) override;
    // No loop of the node's own: nothing is armed. 0.
    int addTimeoutHandler(KRATimeoutHandler* handler) override;
    int delTimeoutHandler(KRATimeoutHandler* handler) override;
    // The host, or the node's own service address without one.
    std::string getAgentAddress() override;
    const KRAVOC* getVocabulary() override;
    KRAVEAccess* getVEAccess() override;
    KRAVECacheWriteAgent* getCurrentCacheWriter() override;
    KRAConfigurationIterator* getKRAConfiguration() override;

    // Progress of later connections' requests off (the default) or as the
    // request asks.
    void muteProgress(bool muted) { m_muted = muted; }
    // Whether the operator's configuration names a master node.
    bool isGlobal();

protected:
    KRAOperatorFunctional* m_operator;
    std::string m_host;
    bool m_muted = true;
};
