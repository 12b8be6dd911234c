// The local machine as a node: no connections and no caches; its type is
// what makes the functionality registry choose the local implementations.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRANode.h"

class KRA_EXPORT KRALocalNode : public KRANode {
public:
    explicit KRALocalNode(const char* id = nullptr) : KRANode(id) {}
    ~KRALocalNode() override {}

    KRAAsyncConnection* getAsyncConnection(bool exclusive) override;
    KRASyncConnection* getSyncConnection(bool exclusive) override;
    int addTimeoutHandler(KRATimeoutHandler* handler) override;
    int delTimeoutHandler(KRATimeoutHandler* handler) override;
    // The node's id.
    std::string getAgentAddress() override;
    const KRAVOC* getVocabulary() override;
    KRAVEAccess* getVEAccess() override;
    KRAVECacheWriteAgent* getCurrentCacheWriter() override;
    KRAConfigurationIterator* getKRAConfiguration() override;
};
