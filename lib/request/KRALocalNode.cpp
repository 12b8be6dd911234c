/*
 * Gives the local node no connections, timers, vocabulary, VE access, cache writer or
 * configuration: each getter returns null and the timer calls return 0 without arming anything,
 * while its agent address is its id.
 */
#include "lib/request/KRALocalNode.h"

KRAAsyncConnection* KRALocalNode::getAsyncConnection(bool)
{
    return nullptr;
}

KRASyncConnection* KRALocalNode::getSyncConnection(bool)
{
    return nullptr;
}

int KRALocalNode::addTimeoutHandler(KRATimeoutHandler*)
{
    return 0;
}

int KRALocalNode::delTimeoutHandler(KRATimeoutHandler*)
{
    return 0;
}

std::string KRALocalNode::getAgentAddress()
{
    return getID();
}

const KRAVOC* KRALocalNode::getVocabulary()
{
    return nullptr;
}

KRAVEAccess* KRALocalNode::getVEAccess()
{
    return nullptr;
}

KRAVECacheWriteAgent* KRALocalNode::getCurrentCacheWriter()
{
    return nullptr;
}

KRAConfigurationIterator* KRALocalNode::getKRAConfiguration()
{
    return nullptr;
}
