#include "connection/KRAPipe.h"

#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "msg/KRABinary.h"
#include "msg/KRABinaryInternals.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"

#include <atomic>
#include <memory>

namespace {

// What one queued message costs besides its packet buffer: the message
// object, its internals and the queue entry, roughly.
const size_t kMessageOverhead = 128;

// The limit new pipes start with; read by every constructor, so atomic.
std::atomic<size_t> default_queue_limit{KRAPipe::kDefaultQueueLimit};

// Releases a handler reference taken out of a table, after its call.
void release(KRATaskHandler* handler)
{
    handler->destroy();
}

} // namespace

KRAPipe::KRAPipe()
    : m_version(KRA_PROTOCOL_VERSION), m_queuedBytes(0), m_queueLimit(getDefaultQueueLimit()),
      m_limitReported(false), m_rawHandler(nullptr), m_rawMode(false)
{}

KRAPipe::~KRAPipe()
{
    for (const QueuedMessage& entry : m_outQueue)
        entry.message->destroy();
    if (m_rawHandler)
        m_rawHandler->destroy();
}

void KRAPipe::destruct()
{
    close(0);
}

bool KRAPipe::isConnected()
{
    return true;
}

bool KRAPipe::isClosing()
{
    return false;
}

int KRAPipe::startRawRead(KRATaskHandler*)
{
    return -1;
}

int KRAPipe::startRawWrite(KRATaskHandler*, char*, int)
{
    return -1;
}

int KRAPipe::switchToRawEvent(KRAMessage*)
{
    return 0;
}

void KRAPipe::forceClose()
{}

void KRAPipe::notifyWriteReady()
{}

void KRAPipe::defaultHandler(KRAMessage* message)
{
    message->destroy();
}

// ---- sending ----

// The memory a queued message holds: its packet buffer as allocated (a
// small packet still holds a whole page) plus the bookkeeping.
size_t KRAPipe::queuedSize(KRAMessage* message)
{
    KRABinary* binary = dynamic_cast<KRABinary*>(message);
    KRABinaryInternals* internals = binary ? binary->getInternals() : nullptr;
    size_t buffer = internals && internals->capacity > 0 ? size_t(internals->capacity) : 0;
    return buffer + kMessageOverhead;
}

void KRAPipe::setQueueLimit(size_t bytes)
{
    KRALockGuard guard(m_queueLock);
    m_queueLimit = bytes;
}

void KRAPipe::setDefaultQueueLimit(size_t bytes)
{
    default_queue_limit.store(bytes, std::memory_order_relaxed);
}

size_t KRAPipe::getDefaultQueueLimit()
{
    return default_queue_limit.load(std::memory_order_relaxed);
}

size_t KRAPipe::getQueueLimit()
{
    KRALockGuard guard(m_queueLock);
    return m_queueLimit;
}

size_t KRAPipe::getQueuedBytes()
{
    KRALockGuard guard(m_queueLock);
    return m_queuedBytes;
}

// Counts bytes in for a post about to queue, or refuses when they would
// pass the limit; an empty queue takes a message of any size.
bool KRAPipe::reserveQueueBytes(size_t bytes)
{
    size_t queued;
    size_t limit;
    bool report;
    {
        KRALockGuard guard(m_queueLock);
        queued = m_queuedBytes;
        limit = m_queueLimit;
        if (queued == 0 || (queued <= limit && bytes <= limit - queued)) {
            m_queuedBytes += bytes;
            return true;
        }
        report = !m_limitReported;
        m_limitReported = true;
    }
    setErrorMessage("pipe out queue full: %zu bytes waiting, %zu more would pass the limit of %zu",
                    queued, bytes, limit);
    if (report)
        reportQueueLimit(limit);
    return false;
}

void KRAPipe::releaseQueueBytes(size_t bytes)
{
    KRALockGuard guard(m_queueLock);
    m_queuedBytes -= bytes;
}

// Logged on the first refusal only: a stuck peer would otherwise fill the
// log as fast as it fills the queue.
void KRAPipe::reportQueueLimit(size_t limit)
{
    debug(KRA_LOG_WARNING,
          "pipe %p: the peer does not read; the out queue reached its limit of %zu bytes and "
          "posts are refused until it drains",
          static_cast<void*>(this), limit);
}

void KRAPipe::appendToQueue(KRAMessage* message)
{
    size_t bytes = queuedSize(message);
    KRALockGuard guard(m_queueLock);
    m_queuedBytes += bytes;
    m_outQueue.push_back(QueuedMessage{message, bytes});
}

int KRAPipe::post(KRAMessage* message, KRATaskHandler* handler, KRATaskId* id, bool notify)
{
    if (!message || !isConnected())
        return -1;
    // Without its identifier no answer could find the handler.
    if (id && id->setToMessage(message) != 0)
        return -1;
    // The bytes are counted in before the handler is registered, so a refused
    // post leaves nothing behind and a reserved one cannot be refused later.
    size_t bytes = queuedSize(message);
    if (!reserveQueueBytes(bytes))
        return -1;
    if (handler && id) {
        KRALockGuard guard(m_handlerLock);
        if (!isConnected() || m_replyHandlers.count(*id)) {
            releaseQueueBytes(bytes);
            return -1;
        }
        m_replyHandlers[*id] = handler->copy();
    }
    bool wake;
    {
        KRALockGuard guard(m_queueLock);
        m_outQueue.push_back(QueuedMessage{message, bytes});
        wake = notify && !m_rawHandler;
    }
    if (wake)
        notifyWriteReady();
    return 0;
}

KRAMessage* KRAPipe::popQueue()
{
    KRALockGuard guard(m_queueLock);
    if (m_rawHandler || m_outQueue.empty())
        return nullptr;
    QueuedMessage entry = m_outQueue.front();
    m_outQueue.pop_front();
    m_queuedBytes -= entry.bytes;
    return entry.message;
}

void KRAPipe::abortMessage(KRAMessage* message, int code)
{
    (void)code; // the reply handler learns only that the task is over
    KRATaskId id;
    bool hasId = message && id.getFromMessage(message) == 0;
    if (message)
        message->destroy();
    if (hasId)
        forgetMsg(id, 0);
}

// ---- subscriptions ----

// The director's system command for one target: packet/data/system/<command>/name,
// with a fresh task identifier and no target, so the director runs it itself.
KRAMessage* KRAPipe::newSubscriptionMessage(const char* command, const std::string& target)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message)
        return nullptr;
    KRAMessageIteratorPtr cursor;
    bool built = message->create("packet") == 0;
    if (built) {
        cursor.reset(message->newIterator());
        built = cursor && cursor->newChild("data", "") == 0 &&
                cursor->newChild("system", "") == 0 && cursor->newChild(command, "") == 0 &&
                cursor->putValue(target, "name") == 0;
    }
    KRATaskId id;
    if (!built || id.setToMessage(message) != 0) {
        cursor.reset();
        message->destroy();
        return nullptr;
    }
    return message;
}

int KRAPipe::subscribe(const std::string& target, KRATaskHandler* handler)
{
    if (!handler)
        return -1;
    // The "subscribe" message is built outside the lock and queued together
    // with the entry that makes the target subscribed. Should the last
    // subscriber leave between a look that found others and the entry, the
    // message is built then and the entry added on a second pass, so the
    // director never stays unsubscribed from a target that has subscribers.
    KRAMessage* message = nullptr;
    bool queued = false;
    for (;;) {
        {
            KRALockGuard guard(m_handlerLock);
            bool first = m_subscriptions.count(target) == 0;
            if (!first || message) {
                if (first) {
                    appendToQueue(message);
                    queued = true;
                }
                m_subscriptions.emplace(target, handler->copy());
                break;
            }
        }
        message = newSubscriptionMessage("subscribe", target);
        if (!message)
            return -1;
    }
    if (message && !queued)
        message->destroy();
    if (queued)
        notifyWriteReady();
    return 0;
}

int KRAPipe::unsubscribe(const std::string& target, KRATaskHandler* handler)
{
    KRATaskHandler* removed = nullptr;
    bool last;
    {
        KRALockGuard guard(m_handlerLock);
        auto range = m_subscriptions.equal_range(target);
        if (range.first == range.second)
            return -1;
        for (auto entry = range.first; entry != range.second; ++entry) {
            if (entry->second == handler) {
                removed = entry->second;
                m_subscriptions.erase(entry);
                break;
            }
        }
        last = m_subscriptions.count(target) == 0;
    }
    int result = 0;
    bool queued = false;
    if (last) {
        KRAMessage* message = newSubscriptionMessage("unsubscribe", target);
        if (message) {
            KRALockGuard guard(m_handlerLock);
            if (m_subscriptions.count(target) == 0) {
                appendToQueue(message);
                queued = true;
            }
        }
        if (message && !queued)
            message->destroy();
        if (!message)
            result = -1;
    }
    if (queued)
        notifyWriteReady();
    // The removed entry is dropped even when the message could not be made:
    // it is out of the table, and its reference must not leak.
    if (removed) {
        removed->abort(0);
        release(removed);
    }
    return result;
}

// Takes entries out one at a time, so that a handler's abort() may use the pipe.
template <class Table>
int KRAPipe::dropAll(Table& table, int code)
{
    for (;;) {
        KRATaskHandler* handler;
        {
            KRALockGuard guard(m_handlerLock);
            if (table.empty())
                return 0;
            auto first = table.begin();
            handler = first->second;
            table.erase(first);
        }
        handler->abort(code);
        release(handler);
    }
}

int KRAPipe::unsubscribeAll(int code)
{
    return dropAll(m_subscriptions, code);
}

int KRAPipe::forgetAll(int code)
{
    return dropAll(m_replyHandlers, code);
}

int KRAPipe::forgetMsg(const KRATaskId& id, int code)
{
    KRATaskHandler* handler;
    {
        KRALockGuard guard(m_handlerLock);
        auto entry = m_replyHandlers.find(id);
        if (entry == m_replyHandlers.end())
            return -1;
        handler = entry->second;
        m_replyHandlers.erase(entry);
    }
    handler->abort(code);
    release(handler);
    return 0;
}

int KRAPipe::forgetMsg(const std::vector<const KRATaskId*>* ids, int code)
{
    if (!ids)
        return 0;
    int result = 0;
    for (const KRATaskId* id : *ids) {
        if (!id || forgetMsg(*id, code) != 0)
            result = -1;
    }
    return result;
}

KRATaskHandler* KRAPipe::getHandler(const KRATaskId& id)
{
    KRALockGuard guard(m_handlerLock);
    auto entry = m_replyHandlers.find(id);
    return entry == m_replyHandlers.end() ? nullptr : entry->second->copy();
}

int KRAPipe::close(int code)
{
    unsubscribeAll(code);
    return forgetAll(code);
}

// ---- raw mode ----

int KRAPipe::startRawMode(KRATaskHandler* handler)
{
    if (!handler)
        return -1;
    KRALockGuard guard(m_queueLock);
    if (m_rawHandler)
        return -1;
    m_rawHandler = handler->copy();
    return 0;
}

int KRAPipe::endRawMode()
{
    KRATaskHandler* former;
    bool waiting;
    {
        KRALockGuard guard(m_queueLock);
        former = m_rawHandler;
        waiting = !m_outQueue.empty();
        m_rawHandler = nullptr;
        m_rawMode = false;
    }
    if (former) {
        release(former);
        // Output held back while the handler was armed can go now.
        if (waiting)
            notifyWriteReady();
    }
    return 0;
}

bool KRAPipe::isRawMode()
{
    KRALockGuard guard(m_queueLock);
    return m_rawMode;
}

bool KRAPipe::isSwitchToRaw(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    return cursor && cursor->seekPresence("/data/switch_to_raw") == 0;
}

// ---- receiving ----

// The peer's switch to raw bytes, while a raw-mode handler waits for it.
// A switch the pipe cannot follow keeps packet mode, and the message goes
// the ordinary way: its request sees a reply it cannot read instead of raw
// calls on a pipe without a stream.
bool KRAPipe::dispatchRawSwitch(KRAMessage* message)
{
    KRATaskHandler* handler;
    {
        KRALockGuard guard(m_queueLock);
        if (!m_rawHandler || !isSwitchToRaw(message))
            return false;
        if (switchToRawEvent(message) != 0)
            return false;
        m_rawMode = true;
        handler = m_rawHandler->copy();
    }
    handler->writeFinished();
    release(handler);
    message->destroy();
    return true;
}

// The reply handler of the message's task identifier first, then the
// subscribers of each "target" under the root in document order; each
// collected with a reference of its own.
void KRAPipe::collectHandlers(KRAMessage* message, std::vector<KRATaskHandler*>* handlers)
{
    KRATaskId id;
    bool hasId = id.getFromMessage(message) == 0;
    std::vector<std::string> targets;
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor && cursor->firstChild("target") == 0) {
        do {
            std::string name;
            if (cursor->getValue(&name, "") == 0)
                targets.push_back(name);
        } while (cursor->nextSibling("target") == 0);
    }

    KRALockGuard guard(m_handlerLock);
    if (hasId) {
        auto entry = m_replyHandlers.find(id);
        if (entry != m_replyHandlers.end())
            handlers->push_back(entry->second->copy());
    }
    for (const std::string& target : targets) {
        auto range = m_subscriptions.equal_range(target);
        for (auto entry = range.first; entry != range.second; ++entry)
            handlers->push_back(entry->second->copy());
    }
}

void KRAPipe::dispatch(KRAMessage* message)
{
    if (!message || dispatchRawSwitch(message))
        return;
    std::vector<KRATaskHandler*> handlers;
    collectHandlers(message, &handlers);
    if (handlers.empty()) {
        defaultHandler(message);
        return;
    }
    if (handlers.size() == 1) {
        handlers[0]->handle(message);
        release(handlers[0]);
        return;
    }
    // Several receivers: each gets a copy of its own.
    for (KRATaskHandler* handler : handlers) {
        KRAMessage* own = message->copy(false);
        if (own)
            handler->handle(own);
        release(handler);
    }
    message->destroy();
}
