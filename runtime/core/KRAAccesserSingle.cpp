#include "runtime/core/KRAAccesserSingle.h"

#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/core/KRATransport.h"

#include <memory>
#include <string>

KRAAccesserSingle::KRAAccesserSingle(KRAOperator* owner, KRAOpFactory* factory)
    : KRAAccesser(owner, factory)
{}

KRAAccesserSingle::KRAAccesserSingle(int fd, KRAOperator* owner) : KRAAccesser(owner)
{
    m_transport = new KRATransport(fd, this);
    m_transport->set(0, 0);
}

KRAAccesserSingle::~KRAAccesserSingle()
{
    disarmRestart(this);
    releaseTransport();
}

// The process is asked to end and its socket closed: an operator sees the
// end of its link even when it ignores SIGTERM.
void KRAAccesserSingle::releaseTransport()
{
    KRATransport* transport = m_transport;
    if (!transport)
        return;
    m_transport = nullptr;
    transport->terminate();
    transport->copy();
    transport->disconnect();
    transport->close(0);
    transport->destroy();
}

int KRAAccesserSingle::init()
{
    if (m_transport)
        return 1; // connected at construction: nothing to start
    reconfigure();
    if (!startProcess()) {
        // A process that could not start now may start later: the operator
        // would otherwise stay unserved until the owner restarts.
        debug(KRA_LOG_ERROR, "%s: no process, next attempt in %d seconds\n", getID(),
              kRestartSeconds);
        armRestart(this);
        return 0;
    }
    return 1;
}

bool KRAAccesserSingle::startProcess()
{
    KRATransport* transport = opStart();
    if (!transport)
        return false;
    transport->set(0, 0);
    m_transport = transport;
    // Whatever waited for the process goes to it now, not with the next
    // message that happens to come.
    unqueue();
    return true;
}

void KRAAccesserSingle::disconnect(KRATransport* transport)
{
    bool own = transport == m_transport;
    if (own)
        m_transport = nullptr;
    disconnectMessages(transport, 0);
    if (own)
        armRestart(this);
    transport->disconnect();
}

void KRAAccesserSingle::timeoutEvent(long lateness, unsigned int missed)
{
    (void)lateness;
    (void)missed;
    disarmRestart(this);
    init();
}

int KRAAccesserSingle::reconfigure()
{
    KRAMessage* configuration = m_owner ? m_owner->getConfiguration() : nullptr;
    if (!configuration || !m_factory)
        return 0;
    KRAMessageIteratorPtr cursor(configuration->newIterator());
    std::string section = std::string("/data/") + m_owner->getID() + "/configuration";
    std::string own = getID();
    if (cursor && cursor->seek(section) == 0 &&
        ((!own.empty() && cursor->seek(own) == 0) || cursor->seek("default_single") == 0)) {
        int limit = 0;
        if (cursor->getValue(&limit, "queue") == 0)
            setQueueLimit(limit);
    }
    if (!m_transport)
        return 0;
    KRAMessage* copy = configuration->copy();
    return copy && send(copy) ? 1 : 0;
}

KRATransport* KRAAccesserSingle::getFreeTransport()
{
    return m_transport && !m_transport->getBusy() ? m_transport : nullptr;
}
