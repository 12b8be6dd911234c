/*
 * Lets operator code make synchronous requests over the operator's own link. send stamps a message
 * as a sub-request of the operator and posts it, and waitData does one blocking read on the link.
 * sortReceived then queues the read message for a waiter when its task id was posted, and
 * otherwise keeps it as a stray. Every copy shares one Shared block holding the operator, host and
 * strays, so a host change shows in all copies. After each waitForMsg, giveBackAfter drains what
 * the accesser still holds and hands all strays to the operator's loop.
 */
#include "runtime/agent/KRAAgentSyncConnection.h"

#include "common/KRALock.h"
#include "common/Logger.h"
#include "connection/KRASyncPrivate.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/agent/internal/GiveBack.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <memory>
#include <vector>

// What every copy sees: the operator, the host (or link id) and the
// messages read during waits that belong to the operator's loop.
struct KRAAgentSyncConnection::Shared {
    Shared(KRAOperatorFunctional* owner, const std::string& where) : op(owner), host(where) {}
    // Runs when the last copy releases the block, so strays left by a wait that never finished
    // still reach the operator.
    ~Shared() { kra_agent::giveBack(op, std::move(strays)); }

    KRAOperatorFunctional* op;
    std::string host;
    std::vector<KRAMessage*> strays;
};

KRAAgentSyncConnection::KRAAgentSyncConnection(const std::string& host, KRAOperatorFunctional* op)
    : m_shared(std::make_shared<Shared>(op, host))
{
    // No handshake is made, so the connection reports connected from construction.
    setConnected(true);
}

KRAAgentSyncConnection::KRAAgentSyncConnection(const KRAAgentSyncConnection& other)
    : KRASyncConnection(other), m_shared(other.m_shared), m_muted(other.m_muted)
{}

KRAAgentSyncConnection::~KRAAgentSyncConnection()
{}

KRAAgentSyncConnection* KRAAgentSyncConnection::copy() const
{
    return new KRAAgentSyncConnection(*this);
}

KRAOperatorFunctional* KRAAgentSyncConnection::getOperator() const
{
    return m_shared->op;
}

std::string KRAAgentSyncConnection::getHost() const
{
    return m_shared->host;
}

void KRAAgentSyncConnection::setHost(const std::string& host)
{
    m_shared->host = host;
}

int KRAAgentSyncConnection::subscribe(const std::string&)
{
    return 0;
}

int KRAAgentSyncConnection::unsubscribe(const std::string&)
{
    return 0;
}

int KRAAgentSyncConnection::stamp(KRAMessage* message, KRATaskId& id)
{
    if (id.setToMessage(message) != 0)
        return -1;
    int type = 0;
    // A message whose type cannot be read is treated as type 0 and gets only the more and request
    // bits.
    if (message->getType(&type) != 0)
        type = 0;
    message->setType(type | KRA_MSG_MORE | KRA_MSG_REQUEST);
    message->setOrigin(m_shared->op->getID());
    if (m_muted)
        message->setProgress(0);
    return 0;
}

int KRAAgentSyncConnection::send(KRAMessage* message, KRATaskId& id)
{
    if (stamp(message, id) != 0)
        return -1;
    std::string host = m_shared->host;
    if (!host.empty()) {
        KRAMessageIteratorPtr cursor(message->newIterator());
        // Acts only when the message has no /dst: seekPresence returning non-zero means absent,
        // and a dst element with the host is added; an existing dst is left untouched.
        if (cursor && cursor->seekPresence("/dst") != 0 && cursor->newChild("dst", "") == 0)
            cursor->putValue(host, "host");
    }
    m_shared->op->post(message, 0);
    return 0;
}

// A message with a posted id is a wait's; anything else is the loop's.
int KRAAgentSyncConnection::waitData()
{
    KRAAccesser* link = m_shared->op->getAccesser();
    KRAMessage* message = link ? link->receive() : nullptr;
    if (!message)
        return -1;
    sortReceived(message);
    return 0;
}

void KRAAgentSyncConnection::sortReceived(KRAMessage* message)
{
    KRATaskId id;
    bool waited;
    {
        KRALockGuard guard(getPrivate()->lock);
        // The posted set is checked under the private lock; queueing happens after the guard is
        // released.
        waited = id.getFromMessage(message) == 0 && getPrivate()->posted.count(id) != 0;
    }
    // If queueMessage fails, the message falls through and is kept as a stray instead of being
    // lost.
    if (waited && queueMessage(message) == 0)
        return;
    // With 256 strays already kept, the 257th is logged and destroyed.
    if (m_shared->strays.size() >= kStrayLimit) {
        debug(KRA_LOG_WARNING, "%s: %zu messages wait for the end of a synchronous request; "
                               "dropping one from %s\n",
              m_shared->op->getID(), m_shared->strays.size(), message->getOrigin().c_str());
        message->destroy();
        return;
    }
    m_shared->strays.push_back(message);
}

KRAMessage* KRAAgentSyncConnection::giveBackAfter(KRAMessage* result)
{
    // A blocking read may have left whole messages in the link's buffer
    // after the one waited for; the loop wakes only for new bytes, so they
    // would wait there for the next message to arrive.
    if (auto* once = dynamic_cast<KRAAccesserOnce*>(m_shared->op->getAccesser())) {
        while (KRAMessage* held = once->takeHeld())
            sortReceived(held);
    }
    // Swapping empties the shared list before the hand-over, so a stray is never given back twice.
    std::vector<KRAMessage*> strays;
    strays.swap(m_shared->strays);
    kra_agent::giveBack(m_shared->op, std::move(strays));
    return result;
}

KRAMessage* KRAAgentSyncConnection::waitForMsg()
{
    return giveBackAfter(KRASyncConnection::waitForMsg());
}

KRAMessage* KRAAgentSyncConnection::waitForMsg(const KRATaskId& id)
{
    return giveBackAfter(KRASyncConnection::waitForMsg(id));
}

KRAMessage* KRAAgentSyncConnection::waitForMsg(const std::vector<const KRATaskId*>* ids)
{
    return giveBackAfter(KRASyncConnection::waitForMsg(ids));
}
