/*
 * Implements the blocking side of a synchronous connection over a shared KRASyncPrivate. post()
 * sends a request and records its identifier, and queueMessage() stores deliveries. The
 * waitForMsg() variants loop between looking in the store under its lock and calling the
 * subclass's waitData(). Copies share one state, so a message taken through one copy is gone for
 * all of them.
 */
#include "connection/KRASyncConnection.h"

#include "common/KRALock.h"
#include "connection/KRASyncPrivate.h"

KRASyncConnection::KRASyncConnection() : m_private(std::make_shared<KRASyncPrivate>())
{}

KRASyncConnection::KRASyncConnection(const KRASyncConnection& other)
    : KRAConnection(other), m_private(other.m_private)
{}

KRASyncConnection::~KRASyncConnection()
{}

int KRASyncConnection::post(KRAMessage* message, KRATaskId& id)
{
    if (!isConnected())
        return -1;
    // Held across send() so that no reply can be stored before id counts
    // as posted.
    KRALockGuard guard(m_private->lock);
    int result = send(message, id);
    m_private->posted.insert(id);
    return result;
}

template <class Pick>
KRAMessage* KRASyncConnection::waitFor(Pick pick)
{
    // The lock is released before waitData() so that deliverers can store messages while this
    // thread blocks. The connected flag is checked on each pass, so a lost connection ends the
    // wait with null.
    for (;;) {
        {
            KRALockGuard guard(m_private->lock);
            if (!isConnected())
                return nullptr;
            if (KRAMessage* message = pick())
                return message;
        }
        if (waitData() != 0)
            return nullptr;
    }
}

KRAMessage* KRASyncConnection::waitForMsg()
{
    return waitFor([this]() { return m_private->takeLocked(nullptr); });
}

KRAMessage* KRASyncConnection::waitForMsg(const KRATaskId& id)
{
    return waitFor([this, &id]() { return m_private->takeLocked(&id); });
}

KRAMessage* KRASyncConnection::waitForMsg(const std::vector<const KRATaskId*>* ids)
{
    return waitFor([this, ids]() -> KRAMessage* {
        // A null list never matches, so the wait lasts until the connection drops or waitData()
        // gives up.
        if (!ids)
            return nullptr;
        for (const KRATaskId* id : *ids) {
            if (KRAMessage* message = id ? m_private->takeLocked(id) : nullptr)
                return message;
        }
        return nullptr;
    });
}

bool KRASyncConnection::isConnected()
{
    return m_private->connected.load();
}

int KRASyncConnection::queueMessage(KRAMessage* message)
{
    return m_private->store(message);
}

int KRASyncConnection::forgetMsg(const KRATaskId& id, int code)
{
    (void)code;
    m_private->forget(id);
    return 0;
}

int KRASyncConnection::forgetMsg(const std::vector<const KRATaskId*>* ids, int code)
{
    if (ids) {
        for (const KRATaskId* id : *ids) {
            if (id)
                KRASyncConnection::forgetMsg(*id, code);
        }
    }
    return 0;
}

int KRASyncConnection::forgetAll(int code)
{
    return privForgetAll(code);
}

int KRASyncConnection::privForgetAll(int code)
{
    (void)code;
    m_private->forgetAll();
    return 0;
}

void KRASyncConnection::setConnected(bool connected)
{
    m_private->connected = connected;
}
