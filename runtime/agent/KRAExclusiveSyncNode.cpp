/*
 * Opens one exclusive synchronous connection lazily and hands out copies, so every caller shares
 * the link. A failed connect leaves nothing held, and the next call tries again.
 */
#include "runtime/agent/KRAExclusiveSyncNode.h"

#include "runtime/agent/KRAAgentExclusiveSyncConnection.h"

KRAExclusiveSyncNode::KRAExclusiveSyncNode(const std::string& name, KRAOperatorFunctional* op,
                                           bool byHost)
    : KRASyncNode(std::string(), op), m_name(name), m_byHost(byHost)
{}

KRAExclusiveSyncNode::~KRAExclusiveSyncNode()
{
    delete m_held;
}

KRASyncConnection* KRAExclusiveSyncNode::getSyncConnection(bool)
{
    if (!m_held) {
        auto* connection = new KRAAgentExclusiveSyncConnection(m_operator);
        if (connection->connectExclusive(m_name, m_byHost) != 0) {
            delete connection;
            return nullptr;
        }
        // The mute setting is read only when the connection is created; later muteProgress calls
        // never reach the held connection or its copies.
        connection->muteProgress(m_muted);
        m_held = connection;
    }
    return m_held->copy();
}
