#include "runtime/agent/KRAAgentPipe.h"

#include "common/Logger.h"
#include "connection/KRATaskId.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/agent/KRAExclusivePipe.h"
#include "runtime/agent/KRAOperatorAsync.h"
#include "runtime/agent/internal/AgentPackets.h"
#include "runtime/core/KRAAccesser.h"

#include <memory>

KRAAgentPipe::KRAAgentPipe(KRAOperatorAsync* op) : m_operator(op)
{}

KRAAgentPipe::~KRAAgentPipe()
{}

void KRAAgentPipe::forceClose()
{}

// ---- sending ----------------------------------------------------------------

void KRAAgentPipe::sendAs(KRAMessage* message, int typeBits)
{
    int type = 0;
    if (message->getType(&type) != 0)
        type = 0;
    message->setType(type | typeBits);
    message->setOrigin(m_operator->getID());
    m_operator->post(message, 0);
}

// Queued requests are sub-requests too: with bit 2 alone a pooled
// operator's request would pass for its final answer.
void KRAAgentPipe::notifyWriteReady()
{
    while (KRAMessage* message = popQueue())
        sendAs(message, KRA_MSG_MORE | KRA_MSG_REQUEST);
}

int KRAAgentPipe::send(KRAMessage* message)
{
    if (message)
        sendAs(message, KRA_MSG_MORE | KRA_MSG_REQUEST);
    return 0;
}

void KRAAgentPipe::sendClose(const std::string& id)
{
    if (KRAMessage* message = kra_agent::systemCommand(m_operator, "0", "close", "id", id))
        KRAAgentPipe::send(message);
}

// ---- receiving --------------------------------------------------------------

void KRAAgentPipe::handleIncoming(KRAMessage* message)
{
    if (!message)
        return;
    KRAExclusivePipe* link = nullptr;
    std::string origin = message->getOrigin();
    if (!origin.empty()) {
        auto entry = m_connected.find(origin);
        if (entry != m_connected.end())
            link = entry->second;
    }
    if (!link) {
        dispatch(message);
        return;
    }
    // The pipe may close and lose its last other reference in the call.
    link->KRAPipe::copy();
    link->handleIncoming(message);
    link->destroy();
}

void KRAAgentPipe::defaultHandler(KRAMessage* message)
{
    std::string id;
    if (message->getID(&id) == 0 && (m_pending.count(id) || m_abandoned.count(id))) {
        answerConnect(message, id);
        return;
    }
    if (reachesProcess(message)) {
        m_operator->process(message);
        return;
    }
    // A late reply nobody waits for any more: run as a command it would be
    // answered, and two such operators would answer each other for ever.
    debug(KRA_LOG_DEBUG, "%s: dropping an unclaimed message %s from %s\n", m_operator->getID(),
          id.c_str(), message->getOrigin().c_str());
    message->destroy();
}

// Requests, the configuration the director pushes, and its notices of lost
// clients and cancellations.
bool KRAAgentPipe::reachesProcess(KRAMessage* message)
{
    int type = 0;
    if (message->getType(&type) == 0 && (type & KRA_MSG_REQUEST))
        return true;
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor)
        return false;
    return cursor->seekPresence(std::string("/data/") + m_operator->getID() + "/configuration") ==
               0 ||
           cursor->seekPresence("/data/system/broadcast/disconnected") == 0 ||
           cursor->seekPresence("/data/system/cancel") == 0;
}

void KRAAgentPipe::answerConnect(KRAMessage* message, const std::string& connectID)
{
    std::string accesser = kra_agent::connectAnswer(message);
    message->destroy();
    if (m_abandoned.erase(connectID)) {
        // Nobody uses the link: the director drops its accesser.
        if (!accesser.empty())
            sendClose(accesser);
        return;
    }
    auto entry = m_pending.find(connectID);
    KRAExclusivePipe* pipe = entry->second;
    m_pending.erase(entry);
    pipe->KRAPipe::copy();
    if (accesser.empty()) {
        pipe->close(0);
    } else {
        m_connected[accesser] = pipe;
        pipe->setConnected(accesser);
    }
    pipe->destroy();
}

// ---- exclusive pipes --------------------------------------------------------

void KRAAgentPipe::addPending(const std::string& connectID, KRAExclusivePipe* pipe)
{
    m_pending[connectID] = pipe;
}

void KRAAgentPipe::abandonPending(const std::string& connectID)
{
    if (m_pending.erase(connectID))
        m_abandoned.insert(connectID);
}

void KRAAgentPipe::removeConnected(const std::string& connectionID)
{
    m_connected.erase(connectionID);
}

bool KRAAgentPipe::isPending(const std::string& connectID) const
{
    return m_pending.count(connectID) != 0;
}
