// A synchronous connection of an operator to the director of another node:
// "connect" asks its own director for a link to that node, every request
// then goes to that link, and "close" (or the last copy going) ends it.
#pragma once

#include "common/Compiler.h"
#include "runtime/agent/KRAAgentSyncConnection.h"

#include <string>

class KRA_EXPORT KRAAgentExclusiveSyncConnection : public KRAAgentSyncConnection {
public:
    explicit KRAAgentExclusiveSyncConnection(KRAOperatorFunctional* op);
    KRAAgentExclusiveSyncConnection(const KRAAgentExclusiveSyncConnection& other);
    // The last copy closes a link still open.
    ~KRAAgentExclusiveSyncConnection() override;

    KRAAgentExclusiveSyncConnection* copy() const override;
    // Addressed to the link, the message's own target kept in dst/target;
    // -1 (the message stays the caller's) without a link: it would reach
    // the own director as its system command.
    int send(KRAMessage* message, KRATaskId& id) override;

    // name: a host name when byHost, else a node id of the director's
    // node map. 0 once the director named the link; -1 otherwise.
    int connectExclusive(const std::string& name, bool byHost);
    // 0 when the director confirmed; the link is forgotten either way.
    int closeExclusive();
    // "" while there is no link.
    std::string getConnectionID() const { return getHost(); }

private:
    // Sends a system command of the own director and waits for its answer.
    KRAMessage* ask(KRAMessage* command);

    bool m_system = false;
};
