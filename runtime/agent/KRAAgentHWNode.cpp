/*
 * Hardware node whose requests leave through the owning operator: a copy of the shared agent pipe,
 * or a new exclusive pipe per call, with timers taken from the operator's event loop.
 */
#include "runtime/agent/KRAAgentHWNode.h"

#include "connection/KRAEventLoop.h"
#include "runtime/agent/KRAAgentPipe.h"
#include "runtime/agent/KRAExclusivePipe.h"
#include "runtime/agent/KRAOperatorAsync.h"

KRAAgentHWNode::KRAAgentHWNode(const char* name, KRAOperatorAsync* op, bool exclusive, bool byHost)
    : KRAHWNodeGeneric(name), m_operator(op), m_exclusive(exclusive), m_byHost(byHost)
{}

KRAAgentHWNode::~KRAAgentHWNode()
{}

int KRAAgentHWNode::addTimeoutHandler(KRATimeoutHandler* handler)
{
    KRAEventLoop* loop = m_operator ? m_operator->getLoop() : nullptr;
    return loop ? loop->addHandler(handler) : -1;
}

int KRAAgentHWNode::delTimeoutHandler(KRATimeoutHandler* handler)
{
    KRAEventLoop* loop = m_operator ? m_operator->getLoop() : nullptr;
    return loop ? loop->delHandler(handler) : -1;
}

std::string KRAAgentHWNode::getAgentAddress()
{
    // Only a node reached by host name has an address, its id.
    return m_byHost ? getID() : std::string();
}

KRAPipe* KRAAgentHWNode::createPipe()
{
    if (!m_operator)
        return nullptr;
    // Each call builds its own exclusive pipe to the id, read now.
    if (m_exclusive)
        return new KRAExclusivePipe(m_operator, getID(), m_byHost);
    KRAAgentPipe* shared = m_operator->getAgentPipe();
    // A copy, so the caller holds its own reference to the shared pipe; null when the operator has
    // none.
    return shared ? shared->copy() : nullptr;
}
