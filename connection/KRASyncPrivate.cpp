/*
 * Holds delivered messages in a multimap keyed by task identifier, plus a map from arrival number
 * to each entry so that the oldest can be found. eraseHeld and store keep the two maps in step.
 * Every public operation except takeLocked takes the lock itself. Messages removed under the lock
 * are destroyed only after the lock is released.
 */
#include "connection/KRASyncPrivate.h"

#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

void releaseAll(const std::vector<KRAMessage*>& messages)
{
    for (KRAMessage* message : messages)
        message->destroy();
}

bool isProgressReport(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    // A null iterator counts as not a progress report.
    return cursor && cursor->seekPresence("data/progress") == 0;
}

} // namespace

KRASyncPrivate::~KRASyncPrivate()
{
    std::vector<KRAMessage*> held;
    takeAll(&held, nullptr);
    releaseAll(held);
}

bool KRASyncPrivate::isDroppable(const KRATaskId& id, KRAMessage* message)
{
    return posted.count(id) == 0 || isProgressReport(message);
}

KRASyncPrivate::HeldTable::iterator KRASyncPrivate::oldestDroppable()
{
    // Entries are walked in arrival order, which only grows, so the first match is the oldest
    // droppable message.
    for (auto& entry : m_byArrival) {
        HeldTable::iterator position = entry.second;
        if (isDroppable(position->first, position->second.message))
            return position;
    }
    return m_received.end();
}

void KRASyncPrivate::eraseHeld(HeldTable::iterator position)
{
    m_byArrival.erase(position->second.arrival);
    m_received.erase(position);
}

int KRASyncPrivate::store(KRAMessage* message)
{
    KRATaskId id;
    id.getFromMessage(message);
    KRAMessage* dropped = nullptr;
    {
        KRALockGuard guard(lock);
        // Example with limit 256: the check starts once 257 messages are held. A droppable held
        // message is swapped out for the new one, so the count stays at 257. A final reply is
        // still added when nothing can be dropped.
        if (static_cast<int>(m_received.size()) > limit) {
            HeldTable::iterator victim = oldestDroppable();
            if (victim != m_received.end()) {
                dropped = victim->second.message;
                eraseHeld(victim);
            } else if (isDroppable(id, message)) {
                debug(KRA_LOG_WARNING,
                      "synchronous connection: %zu final replies held; message %s refused",
                      m_received.size(), id.getMessageId().c_str());
                return -1;
            }
        }
        uint64_t arrival = ++m_arrivals;
        HeldTable::iterator position =
            m_received.insert(std::make_pair(id, Held{message, arrival}));
        m_byArrival.emplace(arrival, position);
    }
    // The count is raised even when another message was dropped, so a watcher of deliveries sees
    // that something arrived.
    deliveries.fetch_add(1, std::memory_order_release);
    if (dropped) {
        debug(KRA_LOG_WARNING,
              "synchronous connection: more than %d messages held; the oldest one that is "
              "not a final reply was dropped",
              limit);
        dropped->destroy();
    }
    return 0;
}

KRAMessage* KRASyncPrivate::takeLocked(const KRATaskId* id)
{
    // With no id, begin() gives the smallest identifier in byte order, not the oldest arrival.
    HeldTable::iterator position = id ? m_received.find(*id) : m_received.begin();
    if (position == m_received.end())
        return nullptr;
    KRAMessage* message = position->second.message;
    eraseHeld(position);
    return message;
}

void KRASyncPrivate::takeAll(std::vector<KRAMessage*>* out, const KRATaskId* id)
{
    KRALockGuard guard(lock);
    auto range =
        id ? m_received.equal_range(*id) : std::make_pair(m_received.begin(), m_received.end());
    for (HeldTable::iterator position = range.first; position != range.second;) {
        out->push_back(position->second.message);
        // The post-increment moves past the entry before it is erased, which keeps the loop
        // iterator valid.
        eraseHeld(position++);
    }
}

void KRASyncPrivate::forget(const KRATaskId& id)
{
    std::vector<KRAMessage*> held;
    {
        KRALockGuard guard(lock);
        posted.erase(id);
        takeAll(&held, &id);
    }
    releaseAll(held);
}

void KRASyncPrivate::forgetAll()
{
    std::vector<KRAMessage*> held;
    {
        KRALockGuard guard(lock);
        posted.clear();
        takeAll(&held, nullptr);
    }
    releaseAll(held);
}

bool KRASyncPrivate::takePosted(KRATaskId* id)
{
    KRALockGuard guard(lock);
    if (posted.empty())
        return false;
    *id = *posted.begin();
    posted.erase(posted.begin());
    return true;
}

size_t KRASyncPrivate::heldCount()
{
    KRALockGuard guard(lock);
    return m_received.size();
}
