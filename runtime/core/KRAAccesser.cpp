/*
 * Queues an operator's messages and starts them on free transports, telling the owner each step
 * through notify codes. send() queues through queueMessage() and then unqueue() hands messages to
 * transports. Each started request is copied into m_outstanding per transport, with an id index in
 * m_outstandingByID. The copy stays until a final answer comes through handleIncoming(), or until
 * disconnectMessages() or cancel() reports it. opStart() forks a child that runs a fresh operator
 * from the factory on one end of a new pipe, and the parent's end becomes the transport.
 */
#include "runtime/core/KRAAccesser.h"

#include "common/Logger.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRATimeoutHandler.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/core/KRATransport.h"
#include "runtime/core/internal/OperatorProcess.h"
#include "runtime/internal/ForkedProcess.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

int messageType(KRAMessage* message)
{
    // A type that cannot be read counts as 0, so none of the request, more or requeue flags are
    // set.
    int type = 0;
    if (message->getType(&type) != 0)
        return 0;
    return type;
}

std::string messageID(KRAMessage* message)
{
    std::string id;
    message->getID(&id);
    return id;
}

} // namespace

int messagePriority(KRAMessage* message)
{
    // A null message or an unreadable priority gives 0.
    int priority = 0;
    if (!message || message->getPriority(&priority) != 0)
        return 0;
    return priority;
}

// Without a factory the queue uses the default limit.
KRAAccesser::KRAAccesser(KRAOperator* owner)
    : m_owner(owner), m_queueLimit(KRAOpFactory::kDefaultQueueLimit), m_factory(nullptr)
{}

KRAAccesser::KRAAccesser(KRAOperator* owner, KRAOpFactory* factory)
    : m_owner(owner),
      m_queueLimit(factory ? factory->getQueueLimit() : KRAOpFactory::kDefaultQueueLimit),
      m_factory(factory)
{}

KRAAccesser::~KRAAccesser()
{
    // Every message still waiting in the queue is owned here and destroyed.
    for (KRAMessage* message : m_queue)
        message->destroy();
    // Nobody can be told about these any more: they are only released.
    for (auto& entry : m_outstanding)
        for (KRAMessage* copy : entry.second)
            copy->destroy();
}

void KRAAccesser::notifyOwner(KRAMessage* message, int code, const std::string& text)
{
    if (m_owner)
        m_owner->notify(message, code, text);
}

bool KRAAccesser::queueMessage(KRAMessage* message)
{
    int timeout = 0;
    if (message->getTimeout(&timeout) != 0)
        timeout = 0;
    // A timeout of 0, or one that cannot be read, leaves the priority alone; otherwise
    // recalculatePriority sets it, which gives 0 in this class.
    if (timeout != 0)
        message->setPriority(recalculatePriority(messagePriority(message), timeout));
    m_queue.insert(message);
    // Past the limit the last message goes: if it is the new one, false tells the caller it still
    // owns it; otherwise the displaced message is reported dropped and destroyed.
    if (static_cast<int>(m_queue.size()) <= m_queueLimit)
        return true;
    KRAMessage* last = m_queue.back();
    m_queue.pop_back();
    if (last == message)
        return false;
    notifyOwner(last, kDropped, std::string());
    last->destroy();
    return true;
}

bool KRAAccesser::send(KRAMessage* message)
{
    // While this mark is set, unqueue() clears it instead of reporting kStarted, so the check
    // after unqueue() reports kQueued only for a message still waiting.
    m_messageBeingSent = message;
    if (queueMessage(message)) {
        unqueue();
    } else {
        m_messageBeingSent = nullptr;
        unqueue(); // a transport taking queued messages makes room
        if (!queueMessage(message)) {
            // Still refused after the transports took what they could: the message is destroyed
            // here and the caller gets false.
            message->destroy();
            return false;
        }
    }
    if (m_messageBeingSent == message)
        notifyOwner(message, kQueued, std::string());
    m_messageBeingSent = nullptr;
    return true;
}

KRAMessage* KRAAccesser::receive()
{
    return nullptr;
}

void KRAAccesser::unqueue()
{
    // Starts messages from the front while any transport is free; with none free the rest waits
    // until transportReady() calls this again.
    while (!m_queue.empty()) {
        KRATransport* transport = getFreeTransport();
        if (!transport)
            return;
        KRAMessage* message = firstMessage();
        // -1 leaves the message's own limit unchanged; this class always returns -1.
        int limit = getTimeoutLimit(message);
        if (limit != -1)
            message->setTimeoutLimit(limit);
        // The copy is stored before the message is handed to the transport.
        rememberMessage(message, transport);
        if (message == m_messageBeingSent)
            m_messageBeingSent = nullptr;
        else
            notifyOwner(message, kStarted, std::string());
        transport->send(message, false);
    }
}

void KRAAccesser::transportReady(KRATransport* transport)
{
    (void)transport;
    unqueue();
}

int OpProc(void* accesser)
{
    // context is the accesser that opStart() passed to the launcher.
    static_cast<KRAAccesser*>(accesser)->opProc();
    return 0;
}

// Other transports must see the end of their socket when their process goes,
// and other clients' sockets must never reach operator code: the child keeps
// none of what the owner's loop serves, and its epoll descriptor is closed
// without a removal from the set the parent uses.
std::vector<int> KRAAccesser::descriptorsToClose(int parentEnd) const
{
    std::vector<int> fds;
    KRAEventLoop* loop = m_owner ? m_owner->getLoop() : nullptr;
    if (loop)
        fds = loop->descriptorsForChild();
    // Descriptors listed in m_keptInChild stay open in the child even though the loop serves them.
    fds.erase(std::remove_if(fds.begin(), fds.end(),
                             [this](int fd) {
                                 return std::find(m_keptInChild.begin(), m_keptInChild.end(),
                                                  fd) != m_keptInChild.end();
                             }),
              fds.end());
    fds.push_back(parentEnd);
    return fds;
}

KRATransport* KRAAccesser::opStart()
{
    int parentEnd = -1;
    int childEnd = -1;
    if (KRAIOPipe::createPipes(parentEnd, childEnd, true) != 0)
        return nullptr;
    KRAChildRequest request;
    request.action = &OpProc;
    request.context = this;
    // The operator's log goes where the owner's goes.
    for (int& stream : request.stdio)
        stream = KRAChildRequest::kInherit;
    // An action that never execs would hold the owner until the child ends.
    request.awaitExec = false;
    request.closeInChild = descriptorsToClose(parentEnd);
    // m_childFd is set only around the launch: the child's copy of this object keeps childEnd, and
    // opProc() passes it to runOperator, while the parent closes its own copy right after.
    m_childFd = childEnd;
    int execError = 0;
    pid_t pid = KRAChildLauncher::start(request, &execError);
    ::close(childEnd);
    m_childFd = -1;
    // On a failed launch both pipe ends are closed and no transport exists.
    if (pid <= 0) {
        debug(KRA_LOG_ERROR, "cannot start a process for %s: %s\n", getID(), strerror(errno));
        ::close(parentEnd);
        return nullptr;
    }
    // The child makes itself a group leader too; this one closes the gap in
    // which a kill of the group would miss it.
    (void)setpgid(pid, pid);
    KRATransport* transport = new KRATransport(parentEnd, this);
    transport->setPid(pid);
    return transport;
}

void KRAAccesser::armRestart(KRATimeoutHandler* timer)
{
    KRAEventLoop* loop = m_owner ? m_owner->getLoop() : nullptr;
    // Arms the timer at most once; the flag is set only when the loop accepts the handler.
    if (!loop || m_restartArmed)
        return;
    timer->set(kRestartSeconds, 0);
    m_restartArmed = loop->addHandler(timer) == 0;
}

void KRAAccesser::disarmRestart(KRATimeoutHandler* timer)
{
    KRAEventLoop* loop = m_owner ? m_owner->getLoop() : nullptr;
    if (loop && m_restartArmed)
        loop->delHandler(timer);
    // Cleared even with no loop, so a later armRestart() can try again.
    m_restartArmed = false;
}

void KRAAccesser::opProc()
{
    KRAEventLoop* ownerLoop = m_owner ? m_owner->getLoop() : nullptr;
    // Runs in the child: the loop inherited from the owner is released before the new operator is
    // made.
    if (ownerLoop)
        ownerLoop->releaseAfterFork();
    KRAOperator* op = m_factory ? m_factory->newOperator() : nullptr;
    if (!op) {
        debug(KRA_LOG_ERROR, "no operator %s to run\n", getID());
        // Exit status 1 when the factory gives no operator.
        kra_process::endForkedProcess(1);
    }
    kra_process::runOperator(op, m_childFd, m_owner ? m_owner->getConfiguration() : nullptr);
    kra_process::endForkedProcess(0);
}

void KRAAccesser::handleFinish(KRAMessage* message, KRATransport* transport)
{
    (void)message;
    (void)transport;
}

void KRAAccesser::handleIncoming(KRAMessage* message, KRATransport* transport)
{
    int type = messageType(message);
    // An answer's target is the sender of the request it answers.
    std::string peer = (type & KRA_MSG_REQUEUE) ? message->getOrigin() : message->getTarget();
    // Only a final answer, without KRA_MSG_MORE, drops the stored copy of its request; partial
    // answers keep it, so a later disconnect can still report the request.
    if (!(type & KRA_MSG_MORE)) {
        forgetMessage(messageID(message), peer, transport);
        handleFinish(message, transport);
    }
    // The message passes to the owner, or it is destroyed when there is none.
    if (m_owner)
        m_owner->handleIncoming(message, this);
    else
        message->destroy();
}

bool KRAAccesser::cmpMessage(KRAMessage* stored, const std::string& id, const std::string& origin,
                             bool onlyID)
{
    return messageID(stored) == id && (onlyID || stored->getOrigin() == origin);
}

void KRAAccesser::rememberMessage(KRAMessage* message, KRATransport* transport)
{
    if (!(messageType(message) & KRA_MSG_REQUEST))
        return;
    std::string id = messageID(message);
    // Requests without an id are not tracked, and a failed copy leaves the request untracked too,
    // so neither a disconnect nor a cancel finds it.
    if (id.empty())
        return;
    KRAMessage* copy = message->copy();
    if (!copy)
        return;
    m_outstanding[transport].push_back(copy);
    m_outstandingByID[transport].emplace(std::move(id), copy);
}

void KRAAccesser::forgetMessage(const std::string& id, const std::string& peer,
                                KRATransport* transport)
{
    auto entry = m_outstanding.find(transport);
    if (entry == m_outstanding.end())
        return;
    std::vector<KRAMessage*>& stored = entry->second;
    auto indexed = m_outstandingByID.find(transport);
    // The index is trusted only when it has as many entries as the list. For example, a list of 3
    // with an index of 2 holds a copy that has no index entry, so the scan is used.
    if (indexed != m_outstandingByID.end() && indexed->second.size() == stored.size())
        forgetIndexed(id, peer, transport, &stored);
    else
        forgetScanned(id, peer, transport, &stored);
    if (stored.empty())
        m_outstanding.erase(entry);
}

void KRAAccesser::forgetIndexed(const std::string& id, const std::string& peer,
                                KRATransport* transport, std::vector<KRAMessage*>* stored)
{
    auto indexed = m_outstandingByID.find(transport);
    auto& byID = indexed->second;
    auto matches = byID.equal_range(id);
    for (auto it = matches.first; it != matches.second;) {
        KRAMessage* copy = it->second;
        // A copy with the right id but another origin stays.
        if (copy->getOrigin() != peer) {
            ++it;
            continue;
        }
        debug(KRA_LOG_INFO, "Forgetting message %s from %s.\n", id.c_str(), peer.c_str());
        it = byID.erase(it);
        stored->erase(std::find(stored->begin(), stored->end(), copy));
        copy->destroy();
    }
    // The index is dropped once empty, like the list in forgetMessage().
    if (byID.empty())
        m_outstandingByID.erase(indexed);
}

// Copies that came in past rememberMessage have no index entry: every copy
// is read. The index of the transport is dropped, as it may name one of the
// copies destroyed here; its later copies are found this way too.
void KRAAccesser::forgetScanned(const std::string& id, const std::string& peer,
                                KRATransport* transport, std::vector<KRAMessage*>* stored)
{
    for (auto it = stored->begin(); it != stored->end();) {
        if (!cmpMessage(*it, id, peer, false)) {
            ++it;
            continue;
        }
        debug(KRA_LOG_INFO, "Forgetting message %s from %s.\n", id.c_str(), peer.c_str());
        m_outstandingByID.erase(transport);
        (*it)->destroy();
        it = stored->erase(it);
    }
}

void KRAAccesser::disconnectMessages(KRATransport* transport, int code)
{
    auto entry = m_outstanding.find(transport);
    if (!transport || entry == m_outstanding.end())
        return;
    // A code of 0 is chosen here: kCancelled for a killed transport that was cancelled, kKilled
    // for one only killed, kLost otherwise.
    if (code == 0) {
        if (transport->isKilled())
            code = transport->isCancelled() ? kCancelled : kKilled;
        else
            code = kLost;
    }
    // The list and both map entries go before any notify, so the maps no longer hold these copies
    // while the owner is told.
    std::vector<KRAMessage*> stored;
    stored.swap(entry->second);
    m_outstanding.erase(entry);
    m_outstandingByID.erase(transport);
    for (KRAMessage* copy : stored) {
        notifyOwner(copy, code, getID());
        copy->destroy();
    }
}

bool KRAAccesser::findTransports(const std::string& id, const std::string& origin,
                                 std::stack<KRATransport*>* found, bool onlyID)
{
    // A transport is pushed once for every matching copy, so it may appear more than once and then
    // gets one cancel per match.
    for (auto& entry : m_outstanding)
        for (KRAMessage* stored : entry.second)
            if (cmpMessage(stored, id, origin, onlyID))
                found->push(entry.first);
    return !found->empty();
}

// Queued matches were never started: their senders are answered now, as
// cancelled, instead of waiting for an answer that cannot come.
void KRAAccesser::removeQueued(const std::string& id, const std::string& origin, bool onlyID)
{
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (!cmpMessage(*it, id, origin, onlyID)) {
            ++it;
            continue;
        }
        KRAMessage* message = *it;
        it = m_queue.erase(it);
        notifyOwner(message, kCancelled, getID());
        message->destroy();
    }
}

int KRAAccesser::cancel(const std::string& id, const std::string& origin, KRAMessage* cancelMessage,
                        bool onlyID)
{
    removeQueued(id, origin, onlyID);
    std::stack<KRATransport*> found;
    // -1 when no started request matches, even if queued matches were just removed.
    if (!findTransports(id, origin, &found, onlyID))
        return -1;
    while (!found.empty()) {
        terminate(cancelMessage, found.top());
        found.pop();
    }
    return 0;
}

int KRAAccesser::terminate(KRAMessage* cancelMessage, KRATransport* transport)
{
    if (!cancelMessage || !transport)
        return -1;
    // The copy is queued through send() like any message, as type 0 at kCancelPriority; the caller
    // keeps cancelMessage.
    KRAMessage* copy = cancelMessage->copy();
    if (!copy)
        return -1;
    copy->setType(0);
    copy->setPriority(kCancelPriority);
    send(copy);
    return 0;
}

const char* KRAAccesser::getID()
{
    return m_factory ? m_factory->getID() : "";
}

void KRAAccesser::setID(const std::string& id)
{
    (void)id;
}

void KRAAccesser::handleTimeout(KRATransport* transport)
{
    transport->terminate();
}

int KRAAccesser::getState(KRAMessageIterator* cursor)
{
    // -1 only when the state child cannot be made; on success the cursor is moved back up to where
    // it was.
    if (cursor->newChild("state", "") != 0)
        return -1;
    cursor->putValue(std::string(getID()), "operator");
    cursor->putValue(static_cast<int>(m_queue.size()), "queue_size");
    cursor->putValue(m_queueLimit, "queue_limit");
    cursor->seekUp();
    return 0;
}

KRAMessage* KRAAccesser::firstMessage()
{
    if (m_queue.empty())
        return nullptr;
    KRAMessage* message = m_queue.front();
    m_queue.pop_front();
    return message;
}

int KRAAccesser::getTimeoutLimit(KRAMessage* message)
{
    (void)message;
    return -1;
}

int KRAAccesser::recalculatePriority(int priority, int timeout)
{
    (void)priority;
    (void)timeout;
    // In this class every message with a nonzero timeout ends up at priority 0.
    return 0;
}

size_t KRAAccesser::countOutstanding(KRATransport* transport) const
{
    auto entry = m_outstanding.find(transport);
    // 0 when nothing is outstanding, since forgetMessage() and disconnectMessages() remove empty
    // lists.
    return entry == m_outstanding.end() ? 0 : entry->second.size();
}
