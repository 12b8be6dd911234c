/*
 * Keeps each thread's pending request options: a serial number that keys the thread, the options
 * object's defaults and teardown, the takers that empty a field as they return it, and a map
 * guarded by a lock that holds one options object per thread. get makes a thread's options on
 * first use; remove hands them to the caller, so the storage's destructor no longer deletes them.
 */
#include "lib/request/KRATmpRequestContext.h"

#include "connection/KRAConnection.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "msg/KRAMessage.h"

#include <atomic>

namespace {

uint64_t threadSerial()
{
    static std::atomic<uint64_t> next{1};
    // Set on the thread's first call only, so a thread keeps one serial; fetch_add hands each
    // thread a distinct value starting at 1, and relaxed order is enough because only distinctness
    // matters.
    thread_local uint64_t serial = next.fetch_add(1, std::memory_order_relaxed);
    return serial;
}

} // namespace

KRAThreadID::KRAThreadID() : m_serial(threadSerial())
{}

KRATmpRequestContext::KRATmpRequestContext()
    : exclusive(false), progress(true), log(false), slidingTimeout(false), timeout(0), priority(0),
      relay(false), handler(nullptr), taskIdOut(nullptr), packet(nullptr), connection(nullptr),
      inTransaction(0), syncMode(-1), flags(0), target(nullptr)
{}

KRATmpRequestContext::~KRATmpRequestContext()
{
    // The queued commands own their answer parsers; the packet is released through destroy()
    // rather than delete.
    for (KRACommandContext& command : commands)
        delete command.answer;
    if (packet)
        packet->destroy();
    delete connection;
}

std::string KRATmpRequestContext::getTmpRemote()
{
    std::string taken;
    // The swap hands over the text without copying and leaves remote empty.
    taken.swap(remote);
    return taken;
}

KRAConnection* KRATmpRequestContext::getTmpConnection()
{
    KRAConnection* taken = connection;
    connection = nullptr;
    return taken;
}

KRARequestHandler* KRATmpRequestContext::getTmpHandler()
{
    KRARequestHandler* taken = handler;
    handler = nullptr;
    return taken;
}

// The handler and task id output are shared pointers after this; the commands, packet, transaction
// state, sync mode, flags and target are left as they are.
void KRATmpRequestContext::assign(KRATmpRequestContext& other)
{
    handler = other.handler;
    taskIdOut = other.taskIdOut;
    timeout = other.timeout;
    priority = other.priority;
    slidingTimeout = other.slidingTimeout;
    exclusive = other.exclusive;
    relay = other.relay;
    remote = other.remote;
    // When other holds no connection, this keeps its own. Otherwise its own is deleted first and
    // other's is taken, so other's destructor finds null and does not delete it a second time.
    if (other.connection) {
        delete connection;
        connection = other.getTmpConnection();
    }
    progress = other.progress;
    log = other.log;
}

KRATmpContextPerThreadStorage::~KRATmpContextPerThreadStorage()
{
    KRALockGuard guard(m_lock);
    for (auto& entry : m_contexts)
        delete entry.second;
    m_contexts.clear();
}

KRATmpRequestContext* KRATmpContextPerThreadStorage::get()
{
    KRAThreadID self;
    KRALockGuard guard(m_lock);
    // operator[] inserts a null slot for a thread seen for the first time; it is filled just
    // below.
    KRATmpRequestContext*& slot = m_contexts[self];
    if (!slot)
        slot = new KRATmpRequestContext;
    return slot;
}

KRATmpRequestContext* KRATmpContextPerThreadStorage::remove()
{
    KRAThreadID self;
    KRALockGuard guard(m_lock);
    auto it = m_contexts.find(self);
    if (it == m_contexts.end())
        return nullptr;
    KRATmpRequestContext* taken = it->second;
    m_contexts.erase(it);
    return taken;
}
