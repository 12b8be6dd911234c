/*
 * Gives an operator an agent pipe made in init and routes every incoming message through it. Until
 * init has run, messages take the functional operator's ordinary path.
 */
#include "runtime/agent/KRAOperatorAsync.h"

#include "msg/KRAMessage.h"
#include "runtime/agent/KRAAgentPipe.h"

KRAOperatorAsync::KRAOperatorAsync()
{}

KRAOperatorAsync::KRAOperatorAsync(const std::string& id) : KRAOperatorFunctional(id)
{}

KRAOperatorAsync::~KRAOperatorAsync()
{
    if (m_agentPipe)
        m_agentPipe->destroy();
}

void KRAOperatorAsync::init()
{
    KRAOperatorFunctional::init();
    // Made once: requests and exclusive links already on it would be lost.
    if (!m_agentPipe)
        m_agentPipe = new KRAAgentPipe(this);
}

void KRAOperatorAsync::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    if (!m_agentPipe) {
        KRAOperatorFunctional::handleIncoming(message, accesser);
        return;
    }
    // The pipe receives only the message; the accesser is not passed on.
    m_agentPipe->handleIncoming(message);
}
