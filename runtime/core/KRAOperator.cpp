/*
 * Gives operators their shared plumbing: an identifier that also sets the process title, the one
 * accesser the operator owns and deletes, its own copy of the configuration and a reference to the
 * event loop. Disconnecting the own accesser stops that loop, and destruction stops and releases
 * it.
 */
#include "runtime/core/KRAOperator.h"

#include "common/ProcessIdentity.h"
#include "connection/KRAEventLoop.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/core/KRAAccesser.h"

#include <unistd.h>

#include <memory>

KRAOperator::KRAOperator()
{
    (void)setpgid(0, 0); // fails only when the process leads a group already
}

KRAOperator::KRAOperator(const std::string& id) : m_id(id)
{
    setproctitle("[%s]", m_id.c_str());
    (void)setpgid(0, 0);
}

KRAOperator::~KRAOperator()
{
    setConfiguration(nullptr);
    if (m_loop) {
        m_loop->stopLoop();
        m_loop->destroy();
    }
    delete m_accesser;
}

KRAAccesser* KRAOperator::initAccesser(KRAAccesser* accesser)
{
    m_accesser = accesser;
    return accesser;
}

const char* KRAOperator::getID()
{
    return m_id.c_str();
}

void KRAOperator::setID(const std::string& id)
{
    setConfiguration(nullptr);
    m_id = id;
    setproctitle("[%s]", m_id.c_str());
}

KRAMessage* KRAOperator::genPacket(const std::string& target, int priority, const std::string& id,
                                   int version)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message)
        return nullptr;
    // A message whose create fails is released here rather than returned half-built.
    if (message->create("packet") != 0) {
        message->destroy();
        return nullptr;
    }
    message->setVersion(version);
    message->setPriority(priority);
    message->setID(id);
    message->setOrigin(m_id);
    if (!target.empty())
        message->setTarget(target);
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor)
        cursor->newChild("data", "");
    return message;
}

void KRAOperator::init()
{}

void KRAOperator::initAll()
{
    init();
}

void KRAOperator::notify(KRAMessage* message, int code, const std::string& text)
{
    (void)message;
    (void)code;
    (void)text;
}

void KRAOperator::disconnect(KRAAccesser* accesser)
{
    if (!accesser || accesser != m_accesser)
        return;
    // Cleared before the delete, so a call that reaches disconnect again while the accesser is
    // being destroyed finds nothing to delete.
    m_accesser = nullptr;
    if (m_loop)
        m_loop->stopLoop();
    delete accesser;
}

void KRAOperator::setConfiguration(KRAMessage* message)
{
    if (m_configuration)
        m_configuration->destroy();
    m_configuration = message ? message->copy() : nullptr;
}

int KRAOperator::reconfigure()
{
    return 0;
}

void KRAOperator::setLoop(KRAEventLoop* loop)
{
    KRAEventLoop* previous = m_loop;
    // The new reference is taken before the old one is released, so passing the loop already held
    // never destroys it in between.
    m_loop = loop ? loop->copy() : nullptr;
    if (previous)
        previous->destroy();
}
