/*
 * Runs one request at a time in each of a pool of child processes and keeps track of them. A
 * queued request takes a process through getFreeTransport. That method reuses an idle one or
 * starts a new one, within limits set by the priority class of the message at the queue's front.
 * m_busy and m_free hold every process. m_processCount and m_heavyCount count them, and
 * freeTransport, disconnect and reconfigure keep those counts in step with the two sets.
 * handleFinish and handleTimeout feed scheduleFinish and scheduleTimeout, which grow or shrink the
 * fractional dynamic limits. Sub-requests are stamped with a process index so that send can route
 * their answers back, and complex requests left open by a lost process are cancelled in
 * disconnectMessages.
 */
#include "runtime/core/KRAAccesserPool.h"

#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/core/KRAPoolHooks.h"
#include "runtime/core/KRATransport.h"
#include "runtime/internal/ConfigValues.h"
#include "runtime/internal/PacketDump.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A failed read gives 0, so such a message has no type bit set and every flag test on it is false.
int typeOf(KRAMessage* message)
{
    int type = 0;
    return message->getType(&type) == 0 ? type : 0;
}

// A failed read gives 0, which callers take as "no time given": getFreeTransport then arms no
// timer and reportedPeriod uses the class limit.
int timeoutOf(KRAMessage* message)
{
    int timeout = 0;
    return message->getTimeout(&timeout) == 0 ? timeout : 0;
}

// The string starts empty and the result of getID is not checked; callers that record or match by
// id skip an empty one.
std::string idOf(KRAMessage* message)
{
    std::string id;
    message->getID(&id);
    return id;
}

// The integer part of a dynamic limit (truncation toward zero).
long whole(double limit)
{
    // For example 3.9 gives 3 and 0.5 gives 0; the limits are compared through this value, so a
    // limit of 3.9 allows three processes.
    return static_cast<long>(limit);
}

// Ends a process and lets go of its transport at once: nothing of it
// reaches the pool afterwards.
void release(KRATransport* transport)
{
    transport->terminate();
    transport->copy();
    transport->disconnect();
    transport->close(0);
    transport->destroy();
}

} // namespace

// The four tests split all ints with no overlap: heavy at or above kHeavyPriority, normal strictly
// between kUrgentPriority and kHeavyPriority, urgent above kEmergencyPriority up to
// kUrgentPriority, and emergency at or below kEmergencyPriority.
bool isHeavy(int priority)
{
    return priority >= KRAAccesser::kHeavyPriority;
}

bool isNormal(int priority)
{
    return priority > KRAAccesser::kUrgentPriority && priority < KRAAccesser::kHeavyPriority;
}

bool isUrgent(int priority)
{
    return priority > KRAAccesser::kEmergencyPriority && priority <= KRAAccesser::kUrgentPriority;
}

bool isEmergency(int priority)
{
    return priority <= KRAAccesser::kEmergencyPriority;
}

// The dynamic limits start at the full pool sizes, so the first requests can use the whole pool
// before any time-out lowers them.
KRAAccesserPool::KRAAccesserPool(KRAOperator* owner, KRAOpFactory* factory, int pool,
                                 int urgentPool, int heavyPool)
    : KRAAccesser(owner, factory), m_pool(pool), m_urgentPool(urgentPool), m_heavyPool(heavyPool),
      m_normalLimit(pool), m_urgentLimit(urgentPool), m_heavyLimit(heavyPool)
{}

KRAAccesserPool::~KRAAccesserPool()
{
    // Disarmed first so that a pending restart cannot call timeoutEvent, and through it unqueue,
    // on an accesser being destroyed.
    disarmRestart(this);
    // The stored copies belong to the pool and are destroyed without any cancel being sent.
    for (auto& entry : m_complexRequests)
        for (auto& stored : entry.second)
            stored.second->destroy();
    m_complexRequests.clear();
    // The list is taken before the sets and counts are cleared, and the transports are released
    // only afterwards.
    std::vector<KRATransport*> all = transports();
    m_busy.clear();
    m_free.clear();
    m_processCount = 0;
    m_heavyCount = 0;
    for (KRATransport* transport : all)
        release(transport);
}

std::vector<KRATransport*> KRAAccesserPool::transports() const
{
    // A transport is in at most one set, because getFreeTransport and freeTransport each erase it
    // from one set before inserting it into the other, so the list has no duplicates.
    std::vector<KRATransport*> all(m_busy.begin(), m_busy.end());
    all.insert(all.end(), m_free.begin(), m_free.end());
    return all;
}

// ---- priority classes and time limits

int KRAAccesserPool::recalculatePriority(int priority, int timeout)
{
    // The normal class lies evenly around 0, so the remainder lies in it;
    // moved by the class's width it lands in the heavy or the urgent class.
    static_assert(kUrgentPriority == -kHeavyPriority, "the normal class lies evenly around 0");
    // With the class bounds at 2000 and -2000 the width is 4000. Priority 2500 with timeout 400
    // (above a limit of 300) gives remainder 500 and returns 4500, which is heavy. Priority -2500
    // with timeout 20 (at most 30) gives remainder -500 and returns -4500, which is urgent.
    constexpr int kNormalWidth = kHeavyPriority - kUrgentPriority;
    int remainder = priority % kHeavyPriority;
    // A negative timeout becomes a very large unsigned value here, so it always counts as past
    // m_timeoutLimit and moves the request to the heavy class.
    unsigned int seconds = static_cast<unsigned int>(timeout);
    if (seconds > m_timeoutLimit)
        return remainder + kNormalWidth;
    if (seconds <= m_urgentTimeoutLimit)
        return remainder - kNormalWidth;
    return remainder;
}

int KRAAccesserPool::getTimeoutLimit(KRAMessage* message)
{
    int priority = messagePriority(message);
    // Emergency is tested first; its limit is the largest int, so getFreeTransport caps its time
    // at the request's own timeout.
    if (isEmergency(priority))
        return kEmergencyTimeoutLimit;
    if (isHeavy(priority))
        return static_cast<int>(m_heavyTimeoutLimit);
    if (isUrgent(priority))
        return static_cast<int>(m_urgentTimeoutLimit);
    return static_cast<int>(m_timeoutLimit);
}

// ---- choosing and returning processes

KRATransport* KRAAccesserPool::getFreeTransport()
{
    // Only the message at the front of the queue decides which of the checks below apply; an
    // emergency message passes all of them.
    KRAMessage* first = m_queue.empty() ? nullptr : m_queue.front();
    int priority = messagePriority(first);
    // An urgent request may still reuse an idle process above the urgent limit; it is only refused
    // a new process once m_processCount reaches that limit.
    if (m_free.empty() && static_cast<double>(m_processCount) >= m_urgentLimit &&
        isUrgent(priority)) {
        debug(KRA_LOG_WARNING, "Urgent transports exceeded\n");
        return nullptr;
    }
    // Normal and heavy requests count only busy processes against the truncated normal limit, so
    // idle processes do not hold a slot.
    if ((isNormal(priority) || isHeavy(priority)) &&
        static_cast<long>(m_busy.size()) >= whole(m_normalLimit)) {
        debug(KRA_LOG_WARNING, "Transports exceeded\n");
        return nullptr;
    }
    // When the heavy limit seems reached, the busy set is recounted. A mismatch resets
    // m_heavyCount to the real number and the request goes on instead of being refused.
    if (isHeavy(priority) && static_cast<long>(m_heavyCount) >= whole(m_heavyLimit)) {
        unsigned int counted = static_cast<unsigned int>(
            std::count_if(m_busy.begin(), m_busy.end(),
                          [](KRATransport* t) { return isHeavy(t->getPriority()); }));
        if (counted == m_heavyCount) {
            debug(KRA_LOG_WARNING, "Heavy transports exceeded\n");
            return nullptr;
        }
        debug(KRA_LOG_UNDEFINED, "Heavy count is desynchronized: counted %d real\t%d",
              static_cast<int>(m_heavyCount), static_cast<int>(counted));
        m_heavyCount = counted;
    }
    KRATransport* transport = nullptr;
    if (m_free.empty()) {
        transport = opStart();
        if (!transport) {
            // The message stays queued. With no process of the pool left to
            // finish or end, nothing else would hand the queue on.
            armRestart(this);
            return nullptr;
        }
        // A new process carries the current generation, so freeTransport keeps it unless a
        // reconfigure happens in between.
        transport->setGeneration(m_generation);
        transport->set(m_defaultTimeout, 0);
        ++m_processCount;
    } else {
        transport = *m_free.begin();
        m_free.erase(m_free.begin());
    }
    // Only request messages of the heavy class add to m_heavyCount; freeTransport and disconnect
    // take it back by the process's own priority.
    if (first && isHeavy(priority) && (typeOf(first) & KRA_MSG_REQUEST))
        ++m_heavyCount;
    int timeout = first ? timeoutOf(first) : 0;
    if (timeout != 0) {
        // A process that never writes must still be ended: its request's
        // time runs from the hand-over, and never past what its class allows.
        unsigned int limit = static_cast<unsigned int>(getTimeoutLimit(first));
        // For example, a normal request with timeout 600 and a class limit of 300 gets a period of
        // 300, and one with timeout 20 gets 20.
        transport->set(std::min(static_cast<unsigned int>(timeout), limit), 0);
        transport->armTimer(static_cast<int>(transport->period));
    }
    m_busy.insert(transport);
    return transport;
}

void KRAAccesserPool::timeoutEvent(long lateness, unsigned int missed)
{
    (void)lateness;
    (void)missed;
    // The restart delay has passed; unqueue tries again, and a process that still fails to start
    // arms the restart once more in getFreeTransport.
    disarmRestart(this);
    unqueue();
}

void KRAAccesserPool::freeTransport(KRATransport* transport)
{
    // An idle process must not time out, so its timer is stopped before it is either ended or
    // kept.
    transport->disarmTimer();
    // A surplus process, or one from before the last reconfigure, stays in m_busy and in
    // m_processCount until disconnect removes it, so it still counts against the limits while it
    // dies.
    if (m_processCount > static_cast<unsigned int>(m_pool) ||
        transport->getGeneration() != m_generation) {
        transport->terminate(); // busy until its socket closes
        return;
    }
    m_busy.erase(transport);
    // The guard keeps the unsigned count from wrapping below 0.
    if (isHeavy(transport->getPriority()) && m_heavyCount > 0)
        --m_heavyCount;
    // The period and class are reset here. The class is reset to 0, which is normal, so an idle
    // process carries nothing of its last request into the heavy count.
    transport->set(m_defaultTimeout, 0);
    transport->setPriority(0);
    m_free.insert(transport);
}

void KRAAccesserPool::disconnect(KRATransport* transport)
{
    KRAPoolHooks& hooks = KRAPoolHooks::table();
    // Only a process given an index by stampIndex is announced; index 0 means it never sent a
    // sub-request.
    if (transport->getIndex() != 0 && hooks.broadcastDisconnect)
        hooks.broadcastDisconnect(m_owner, getID(), std::to_string(transport->getIndex()),
                                  std::string(), std::string(), std::string());
    // A transport found in neither set changes no count.
    if (m_busy.erase(transport)) {
        if (isHeavy(transport->getPriority()) && m_heavyCount > 0)
            --m_heavyCount;
        if (m_processCount > 0)
            --m_processCount;
    } else if (m_free.erase(transport) && m_processCount > 0) {
        --m_processCount;
    }
    // Open complex requests are cancelled before the transport goes, and unqueue then lets a
    // waiting request use the freed slot.
    disconnectMessages(transport, 0);
    transport->disconnect();
    unqueue();
}

// ---- configuration and state

int KRAAccesserPool::init()
{
    // reconfigure's 0 means success here. It also returns 0 when there is no configuration or
    // factory, so init reports 1 in that case too.
    return reconfigure() == 0 ? 1 : 0;
}

int KRAAccesserPool::reconfigure()
{
    KRAMessage* configuration = m_owner ? m_owner->getConfiguration() : nullptr;
    if (!configuration || !m_factory)
        return 0;
    KRAMessageIteratorPtr cursor(configuration->newIterator());
    std::string own = getID();
    // The pool's own id section is preferred, and default_pool is used when it is missing; the
    // cursor is left inside the chosen section for readSection.
    if (!cursor || cursor->seek(std::string("/data/") + m_owner->getID() + "/configuration") != 0 ||
        !((!own.empty() && cursor->seek(own) == 0) || cursor->seek("default_pool") == 0))
        return -1;
    // Every idle process is ended and uncounted at once. Busy ones are ended later by
    // freeTransport, because the generation changes just below.
    std::set<KRATransport*> idle;
    idle.swap(m_free);
    for (KRATransport* transport : idle) {
        if (m_processCount > 0)
            --m_processCount;
        transport->terminate();
        transport->disconnect();
    }
    ++m_generation;
    // The dynamic limits are not reset, but the new m_pool, m_heavyPool and m_urgentPool cap how
    // far scheduleFinish can grow them.
    readSection(cursor.get());
    // Queued requests are handed on right away under the new settings and limits.
    unqueue();
    return 0;
}

// A value below 1 is refused: a zero limit or ratio would divide by zero
// when the limits grow, and a zero time would arm a timer of no period.
void KRAAccesserPool::readSection(KRAMessageIterator* section)
{
    // A missing key leaves its field as it was.
    auto read = [this, section](const char* key, auto apply) {
        int value = 0;
        if (kra_config::readInt(section, key, &value) != 0)
            return;
        if (value < 1) {
            debug(KRA_LOG_ERROR, "%s: %s %d refused: it must be at least 1\n", getID(), key, value);
            return;
        }
        apply(value);
    };
    // Both helpers return setters that bind the field by reference; the read lambda calls them
    // only after the value passed the check.
    auto seconds = [](unsigned int& field) { return [&field](int v) { field = v; }; };
    auto count = [](int& field) { return [&field](int v) { field = v; }; };
    read("timeout_limit", seconds(m_timeoutLimit));
    read("heavy_timeout_limit", seconds(m_heavyTimeoutLimit));
    read("urgent_timeout_limit", seconds(m_urgentTimeoutLimit));
    read("queue", count(m_queueLimit));
    read("pool", count(m_pool));
    read("heavy_pool", count(m_heavyPool));
    read("urgent_pool", count(m_urgentPool));
    read("default_timeout", seconds(m_defaultTimeout));
    read("kill_timeout", seconds(m_killTimeout));
    read("comeback_ratio", seconds(m_comebackRatio));
}

int KRAAccesserPool::getState(KRAMessageIterator* cursor)
{
    // The values go inside the new state child, and seekUp at the end steps back out of it.
    if (cursor->newChild("state", "") != 0)
        return -1;
    cursor->putValue(std::string(getID()), "operator");
    cursor->putValue(static_cast<int>(m_queue.size()), "queue_size");
    cursor->putValue(m_queueLimit, "queue_limit");
    cursor->putValue(static_cast<int>(m_processCount), "pool_total");
    cursor->putValue(static_cast<int>(m_free.size()), "pool_free");
    cursor->putValue(static_cast<int>(m_busy.size()), "pool_busy");
    cursor->putValue(static_cast<int>(m_heavyCount), "pool_heavy");
    // The dynamic limits are reported untruncated; their whole parts are what the checks use.
    cursor->putValueDouble(m_normalLimit, "normal_dyn_limit");
    cursor->putValueDouble(m_heavyLimit, "heavy_dyn_limit");
    cursor->putValueDouble(m_urgentLimit, "urgent_dyn_limit");
    cursor->putValue(m_pool, "normal_limit");
    cursor->putValue(m_heavyPool, "heavy_limit");
    cursor->putValue(static_cast<int>(m_defaultTimeout), "timeout");
    cursor->putValue(static_cast<int>(m_killTimeout), "kill_timeout");
    cursor->seekUp();
    return 0;
}

// ---- message traffic

void KRAAccesserPool::handleIncoming(KRAMessage* message, KRATransport* transport)
{
    int type = typeOf(message);
    // Complex requests are recorded before anything else, so a later disconnect can cancel them.
    if ((type & KRA_MSG_COMPLEX) && (type & KRA_MSG_REQUEST))
        rememberComplexRequestMessage(message, transport);
    // The timer of a killed process is its kill delay: what it writes while
    // it dies does not put that off. An idle process has no time limit.
    bool timed = m_busy.count(transport) != 0 && !transport->isKilled();
    if (timed)
        transport->disarmTimer();
    // A busy process reporting a new time limit: the message is used up here and never passed on.
    if ((type & KRA_MSG_MORE) && (type & KRA_MSG_TIMEOUT)) {
        unsigned int reported =
            reportedPeriod(timeoutOf(message), transport->getPriority(), transport->period);
        transport->set(reported, 0);
        message->destroy();
        if (timed)
            transport->armTimer(static_cast<int>(reported));
        return;
    }
    bool subRequest = isSubRequest(type, message, transport);
    // The index lets send find this process again when the answer comes back.
    if (subRequest)
        stampIndex(message, transport);
    // Any other message from a serving process restarts its full period.
    if (timed)
        transport->armTimer(static_cast<int>(transport->period));
    if (subRequest && !(type & KRA_MSG_MORE))
        passOn(message); // a request of its own, not the final answer
    else
        KRAAccesser::handleIncoming(message, transport);
}

// Capped and 0-replaced by the class's limit; an emergency request's time is
// its own, but a report of 0 (or less) keeps the period it had.
unsigned int KRAAccesserPool::reportedPeriod(int timeout, int priority, unsigned int current) const
{
    // For example, a normal class with a limit of 300: timeout 0 gives 300, 500 gives 300, 20
    // gives 20. A negative timeout turns into a large unsigned value and also gets the limit. Any
    // class that is neither heavy nor normal uses the urgent limit.
    if (isEmergency(priority))
        return timeout > 0 ? static_cast<unsigned int>(timeout) : current;
    unsigned int limit = isHeavy(priority)    ? m_heavyTimeoutLimit
                         : isNormal(priority) ? m_timeoutLimit
                                              : m_urgentTimeoutLimit;
    unsigned int seconds = static_cast<unsigned int>(timeout);
    return seconds == 0 || seconds > limit ? limit : seconds;
}

// Operators that mark sub-requests with the request bit only are told apart
// from a final answer by the identifier: it is not the one of the request
// the process serves.
bool KRAAccesserPool::isSubRequest(int type, KRAMessage* message, KRATransport* transport) const
{
    // Requeue messages never count as sub-requests. MORE counts when it carries request or
    // complex. Otherwise the message needs the request bit, a busy process with recorded messages
    // in m_outstanding, and an id matching none of them.
    if (type & KRA_MSG_REQUEUE)
        return false;
    if (type & KRA_MSG_MORE)
        return (type & (KRA_MSG_REQUEST | KRA_MSG_COMPLEX)) != 0;
    if (!(type & KRA_MSG_REQUEST) || !m_busy.count(transport))
        return false;
    auto entry = m_outstanding.find(transport);
    if (entry == m_outstanding.end() || entry->second.empty())
        return false;
    std::string id = idOf(message);
    return std::none_of(entry->second.begin(), entry->second.end(),
                        [&id](KRAMessage* stored) { return idOf(stored) == id; });
}

void KRAAccesserPool::stampIndex(KRAMessage* message, KRATransport* transport)
{
    // Indexes are given once per process from a counter that starts at 1, so 0 always means
    // "none".
    if (transport->getIndex() == 0)
        transport->setIndex(++m_indexCounter);
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor)
        return;
    // An existing src child is used, and one is created only when it is missing.
    if (cursor->seek("src") != 0 && cursor->newChild("src", "") != 0)
        return;
    cursor->putValue(transport->getIndex(), "index");
}

void KRAAccesserPool::passOn(KRAMessage* message)
{
    // Without an owner the message is destroyed so that it does not stay unowned.
    if (m_owner)
        m_owner->handleIncoming(message, this);
    else
        message->destroy();
}

KRATransport* KRAAccesserPool::busyWithIndex(int index) const
{
    // Only busy processes are searched, so an answer for a process already freed or gone finds
    // none.
    for (KRATransport* transport : m_busy)
        if (index != 0 && transport->getIndex() == index)
            return transport;
    return nullptr;
}

bool KRAAccesserPool::send(KRAMessage* message)
{
    int type = typeOf(message);
    std::string text;
    KRAMessageIteratorPtr cursor(message->newIterator());
    // A message with no dst/index goes to the base class queue if it is a request; anything else
    // is dropped with true returned.
    if (!cursor || cursor->getValue(&text, "dst/index") != 0) {
        if (type & KRA_MSG_REQUEST)
            return KRAAccesser::send(message);
        message->destroy();
        return true;
    }
    int index = 0;
    // An index that cannot be read as a number is handled like a process that is gone.
    KRATransport* transport = kra_config::readInt(cursor.get(), "dst/index", &index) == 0
                                  ? busyWithIndex(index)
                                  : nullptr;
    cursor.reset();
    if (transport) {
        // A final complex answer closes its record, so a later disconnect sends no cancel for it.
        if ((type & KRA_MSG_COMPLEX) && !(type & KRA_MSG_MORE))
            forgetComplexRequestMessage(message, transport);
        // Not the request the process serves: the process keeps the class
        // of its own request, by which the heavy count counts it.
        return transport->deliver(message, false);
    }
    // The process it was meant for is gone: a request's sender learns that
    // it was not handled instead of waiting in vain.
    if ((type & KRA_MSG_REQUEST) && m_owner)
        m_owner->notify(message, kLost, getID());
    message->destroy();
    return true;
}

void KRAAccesserPool::handleFinish(KRAMessage* message, KRATransport* transport)
{
    debug(KRA_LOG_INFO, "Message Handling is done\n");
    int type = typeOf(message);
    // A process already ended, or not serving, has nothing to give back.
    bool serving = m_busy.count(transport) != 0 && !transport->isKilled();
    if (serving) {
        if (!(type & KRA_MSG_REQUEUE))
            scheduleFinish(transport);
        freeTransport(transport);
    }
    // A requeued message only gets a new class from its timeout and does not start unqueue here.
    if (type & KRA_MSG_REQUEUE)
        message->setPriority(recalculatePriority(messagePriority(message), timeoutOf(message)));
    else if (serving)
        unqueue();
}

void KRAAccesserPool::handleTimeout(KRATransport* transport)
{
    // The process stays in m_busy until its disconnect, so the slot is not free yet; the limits
    // shrink at once.
    transport->terminate();
    scheduleTimeout(transport);
}

int KRAAccesserPool::terminate(KRAMessage* cancelMessage, KRATransport* transport)
{
    if (!transport)
        return -1;
    // The cancel message only marks the transport; it is not sent or destroyed here.
    if (cancelMessage)
        transport->setCancelled(true);
    transport->terminate();
    return 0;
}

// ---- dynamic limits

void KRAAccesserPool::logLimits(const char* change)
{
    debug(KRA_LOG_UNDEFINED, "DYNAMIC %s in %s: urgent: %f, normal: %f, heavy: %f ", change,
          getID(), m_urgentLimit, m_normalLimit, m_heavyLimit);
}

void KRAAccesserPool::scheduleTimeout(KRATransport* transport)
{
    int priority = transport->getPriority();
    bool changed = false;
    // The whole part drops by one and the fraction is discarded, with 1 as the floor: 3.6 becomes
    // 2, and 1.9 stays as it is.
    auto lower = [&changed](double& limit) {
        if (whole(limit) > 1) {
            limit = static_cast<double>(whole(limit) - 1);
            changed = true;
        }
    };
    // Any time-out lowers the heavy limit. The normal limit drops unless the process was heavy,
    // and the urgent limit drops only for an urgent one.
    lower(m_heavyLimit);
    if (!isHeavy(priority))
        lower(m_normalLimit);
    if (isUrgent(priority))
        lower(m_urgentLimit);
    if (changed)
        logLimits("DECREASE");
}

void KRAAccesserPool::scheduleFinish(KRATransport* transport)
{
    int priority = transport->getPriority();
    // This process is still in m_busy, so load is at least 1 here; the guard covers the case where
    // it was not.
    double load = static_cast<double>(m_busy.size() + m_queue.size());
    if (load == 0)
        load = 1;
    double ratio = m_comebackRatio;
    double urgent = m_urgentLimit, normal = m_normalLimit, heavy = m_heavyLimit;
    // With ratio 4 each finish adds 0.25, so an urgent limit of 2 climbs back to 3 after four
    // finishes and then stops once its whole part reaches m_urgentPool.
    if (whole(m_urgentLimit) < m_urgentPool && !isEmergency(priority))
        m_urgentLimit += 1 / ratio;
    if (whole(m_normalLimit) < m_pool) {
        // Example: a normal finish with normal 2, urgent 4, load 2 and ratio 4 gives a = 0.5 and b
        // = 1, adding (0.25 + 1) / 4 = 0.3125 for a new limit of 2.3125.
        double a = isNormal(priority) ? m_normalLimit / m_urgentLimit : 0;
        double b = isHeavy(priority) || isNormal(priority) ? 1 : 0;
        m_normalLimit += (a / load + b) / ratio;
    }
    if (whole(m_heavyLimit) < m_heavyPool) {
        // Heavy grows by 1/ratio per heavy finish, and by a smaller, load-scaled share when a
        // normal or urgent request finishes.
        double c = isNormal(priority)   ? m_heavyLimit / m_normalLimit
                   : isUrgent(priority) ? m_heavyLimit / m_urgentLimit
                                        : 0;
        double d = isHeavy(priority) ? 1 : 0;
        m_heavyLimit += (c / load + d) / ratio;
    }
    if (urgent != m_urgentLimit || normal != m_normalLimit || heavy != m_heavyLimit)
        logLimits("INCREASE");
}

// ---- complex requests

size_t KRAAccesserPool::countComplex(KRATransport* transport) const
{
    auto entry = m_complexRequests.find(transport);
    return entry == m_complexRequests.end() ? 0 : entry->second.size();
}

void KRAAccesserPool::rememberComplexRequestMessage(KRAMessage* message, KRATransport* transport)
{
    std::string id = idOf(message);
    // A request without an id could never be matched by an answer, and a repeated id keeps the
    // first copy.
    if (id.empty())
        return;
    std::map<std::string, KRAMessage*>& records = m_complexRequests[transport];
    if (records.count(id))
        return;
    // The pool owns the copy. If copying fails, the empty entry that operator[] created is erased
    // again.
    if (KRAMessage* copy = message->copy())
        records[id] = copy;
    else if (records.empty())
        m_complexRequests.erase(transport);
}

void KRAAccesserPool::forgetComplexRequestMessage(KRAMessage* message, KRATransport* transport)
{
    std::string id = idOf(message);
    auto entry = m_complexRequests.find(transport);
    // An unknown transport or id is ignored.
    if (id.empty() || entry == m_complexRequests.end())
        return;
    auto record = entry->second.find(id);
    if (record == entry->second.end())
        return;
    record->second->destroy();
    entry->second.erase(record);
    if (entry->second.empty())
        m_complexRequests.erase(entry);
}

KRAMessage* KRAAccesserPool::createCancelMessage(KRAMessage* request)
{
    // Returns nullptr on any failure, and disconnectMessages then skips that record.
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message)
        return nullptr;
    KRAMessageIteratorPtr cursor;
    if (message->create("packet") == 0)
        cursor.reset(message->newIterator());
    if (!cursor) {
        message->destroy();
        return nullptr;
    }
    message->setVersion(KRA_PROTOCOL_VERSION);
    message->setOrigin(request->getOrigin());
    KRAMessageIteratorPtr in(request->newIterator());
    // Without dst the director takes the cancel as its own system command.
    if (in && in->seek("dst") == 0)
        message->setTarget(request->getTarget());
    cursor->newChild("data", "");
    cursor->newChild("system", "");
    cursor->newChild("cancel", "");
    cursor->newChild("global", "");
    // message_id goes one level above global, beside it under cancel.
    cursor->seekUp();
    cursor->putValue(idOf(request), "message_id");
    // Given the emergency class, so no class limit holds the cancel back.
    message->setPriority(kCancelMessagePriority);
    return message;
}

void KRAAccesserPool::disconnectMessages(KRATransport* transport, int code)
{
    auto entry = m_complexRequests.find(transport);
    if (entry != m_complexRequests.end()) {
        std::map<std::string, KRAMessage*> records;
        // The entry is taken out before any cancel is passed on, so nothing reached from passOn
        // finds records for this transport.
        records.swap(entry->second);
        m_complexRequests.erase(entry);
        for (auto& record : records) {
            KRAMessage* cancel = createCancelMessage(record.second);
            // The stored copy is no longer needed once the cancel has been built from it.
            record.second->destroy();
            if (!cancel)
                continue;
            // The level is tested first so the packet text is built only when it will be logged.
            if (debug_level >= KRA_LOG_DEBUG)
                debug(KRA_LOG_DEBUG, "Send cancel message : getpid %d, msg %s\n",
                      static_cast<int>(getpid()), kra_dump::packetText(cancel).c_str());
            passOn(cancel);
        }
    }
    // The base class handles the transport's other messages after the complex requests are
    // cancelled.
    KRAAccesser::disconnectMessages(transport, code);
}
