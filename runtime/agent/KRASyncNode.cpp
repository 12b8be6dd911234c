/*
 * Hands out synchronous connections bound to one operator and host, each a fresh object muted per
 * the node's current setting. The asynchronous, cache, vocabulary and configuration accessors
 * return null, and timeout registration does nothing.
 */
#include "runtime/agent/KRASyncNode.h"

#include "common/AgentPaths.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/agent/KRAAgentSyncConnection.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <memory>

KRASyncNode::KRASyncNode(const std::string& host, KRAOperatorFunctional* op)
    : KRANode(""), m_operator(op), m_host(host)
{}

KRASyncNode::~KRASyncNode()
{}

KRAAsyncConnection* KRASyncNode::getAsyncConnection(bool)
{
    return nullptr;
}

KRASyncConnection* KRASyncNode::getSyncConnection(bool)
{
    KRAAgentSyncConnection* connection = new KRAAgentSyncConnection(m_host, m_operator);
    // The setting is copied at creation, so a later muteProgress affects only connections made
    // afterwards.
    connection->muteProgress(m_muted);
    return connection;
}

int KRASyncNode::addTimeoutHandler(KRATimeoutHandler*)
{
    return 0;
}

int KRASyncNode::delTimeoutHandler(KRATimeoutHandler*)
{
    return 0;
}

std::string KRASyncNode::getAgentAddress()
{
    // An empty host falls back to ConfigSveIp; any other host is returned as given.
    return m_host.empty() ? ConfigSveIp : m_host;
}

const KRAVOC* KRASyncNode::getVocabulary()
{
    return nullptr;
}

KRAVEAccess* KRASyncNode::getVEAccess()
{
    return nullptr;
}

KRAVECacheWriteAgent* KRASyncNode::getCurrentCacheWriter()
{
    return nullptr;
}

KRAConfigurationIterator* KRASyncNode::getKRAConfiguration()
{
    return nullptr;
}

bool KRASyncNode::isGlobal()
{
    KRAMessage* configuration = m_operator ? m_operator->getConfiguration() : nullptr;
    KRAMessageIteratorPtr cursor(configuration ? configuration->newIterator() : nullptr);
    // Only the presence of a master id counts, not its value; without an operator, configuration
    // or cursor the node is not global.
    return cursor && cursor->seekPresence("/data/global/configuration/master/id") == 0;
}
