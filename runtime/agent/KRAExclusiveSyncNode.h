// A light node whose synchronous connections all share one link of the
// operator to another node's director, opened at the first successful
// connect and closed when the node and every connection it handed out are
// gone.
#pragma once

#include "common/Compiler.h"
#include "runtime/agent/KRASyncNode.h"

#include <string>

class KRAAgentExclusiveSyncConnection;

class KRA_EXPORT KRAExclusiveSyncNode : public KRASyncNode {
public:
    // name: a host name when byHost, else a node id of the director's node map.
    KRAExclusiveSyncNode(const std::string& name, KRAOperatorFunctional* op, bool byHost);
    ~KRAExclusiveSyncNode() override;

    // A copy of the held connection; null while the link cannot be opened
    // (the next call tries again).
    KRASyncConnection* getSyncConnection(bool exclusive) override;

private:
    std::string m_name;
    bool m_byHost;
    KRAAgentExclusiveSyncConnection* m_held = nullptr;
};
