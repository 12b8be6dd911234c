/*
 * Sends each message straight to the one transport when it is idle and otherwise queues it, and
 * reads whole messages with blocking reads. When the transport ends, the accesser drops it and
 * tells the owner, with no restart. Outstanding requests are not tracked.
 */
#include "runtime/core/KRAAccesserOnce.h"

#include "msg/KRAMessage.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/core/KRATransport.h"

KRAAccesserOnce::KRAAccesserOnce(int fd, KRAOperator* owner, int sync)
    : KRAAccesserSingle(fd, owner), m_sync(sync)
{}

KRAAccesserOnce::KRAAccesserOnce(KRAOperator* owner, KRAOpFactory* factory)
    : KRAAccesserSingle(owner, factory), m_sync(0)
{}

KRAAccesserOnce::~KRAAccesserOnce()
{}

bool KRAAccesserOnce::send(KRAMessage* message)
{
    // m_sync nonzero asks the transport to write at once rather than wait for the socket to become
    // writable.
    if (m_transport && !m_transport->getBusy())
        return m_transport->send(message, m_sync != 0);
    // Behind a message still being written (or a process not started yet):
    // the write that completes, or the start, takes it on.
    if (queueMessage(message))
        return true;
    // The queue refused it, so it is destroyed here: the accesser owns the message whatever the
    // result.
    message->destroy();
    return false;
}

KRAMessage* KRAAccesserOnce::receive()
{
    KRAMessage* message = nullptr;
    // Without a transport, or when the read fails with a nonzero result, the caller gets null.
    if (!m_transport || m_transport->readMessage(message) != 0)
        return nullptr;
    return message;
}

KRAMessage* KRAAccesserOnce::takeHeld()
{
    KRAMessage* message = nullptr;
    if (!m_transport || m_transport->takeHeldMessage(message) != 0)
        return nullptr;
    return message;
}

void KRAAccesserOnce::disconnect(KRATransport* transport)
{
    if (transport == m_transport)
        m_transport = nullptr;
    transport->disconnect();
    // The owner is told last, after every use of members, because it may delete this accesser.
    if (m_owner)
        m_owner->disconnect(this); // may delete this accesser
}

const char* KRAAccesserOnce::getID()
{
    return m_identifier.c_str();
}

void KRAAccesserOnce::setID(const std::string& id)
{
    m_identifier = id;
}

void KRAAccesserOnce::rememberMessage(KRAMessage* message, KRATransport* transport)
{
    (void)message;
    (void)transport;
}

void KRAAccesserOnce::forgetMessage(const std::string& id, const std::string& peer,
                                    KRATransport* transport)
{
    (void)id;
    (void)peer;
    (void)transport;
}

void KRAAccesserOnce::disconnectMessages(KRATransport* transport, int code)
{
    (void)transport;
    (void)code;
}
