#include "runtime/core/KRATransport.h"

#include "common/FileDescriptors.h"
#include "common/Logger.h"
#include "common/internal/ReapedChildren.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/internal/PacketDump.h"

#include <signal.h>

#include <memory>

KRATransport::KRATransport(int fd, KRAAccesser* accesser) : m_accesser(accesser)
{
    set_cloexec(fd, 1);
    setMessageType(true);
    attach(fd, fd);
    KRAOperator* owner = accesser ? accesser->getOwner() : nullptr;
    if (owner && owner->getLoop())
        initialize(owner->getLoop());
}

KRATransport::~KRATransport()
{}

void KRATransport::logMessage(const char* direction, const char* whole, KRAMessage* message)
{
    if (debug_level < KRA_LOG_INFO)
        return;
    std::string id;
    message->getID(&id);
    std::string origin = message->getOrigin();
    std::string value;
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor && cursor->seek("/data") == 0)
        cursor->getValue(&value, origin);
    debug(KRA_LOG_INFO, "%s opid '%s' id '%s' from %s to %s: %s\n", direction,
          m_accesser ? m_accesser->getID() : "", id.c_str(), origin.c_str(),
          message->getTarget().c_str(), value.c_str());
    if (debug_level < KRA_LOG_DEBUG)
        return;
    debug(KRA_LOG_DEBUG, "%s %s\n", whole, kra_dump::packetText(message).c_str());
}

bool KRATransport::send(KRAMessage* message, bool sync)
{
    int type = 0;
    if (message->getType(&type) == 0 && (type & KRA_MSG_REQUEST))
        m_priority = messagePriority(message);
    return deliver(message, sync);
}

bool KRATransport::deliver(KRAMessage* message, bool sync)
{
    logMessage("send", "send message", message);
    if (sync && !m_busy)
        return writeMessage(message) == 0;
    m_busy = true;
    if (post(message) == 0)
        return true;
    message->destroy();
    // A peer that does not read would otherwise make this process grow: the
    // link is given up, and the accesser learns of it as of any loss.
    if (isConnected()) {
        ConstRef::copy(); // the accesser may release its reference in close
        close(-1);
        ConstRef::destroy();
    }
    return false;
}

int KRATransport::getFD()
{
    return getReadHandle();
}

bool KRATransport::getBusy()
{
    return m_busy;
}

void KRATransport::defaultHandler(KRAMessage* message)
{
    logMessage("recv", "received message", message);
    if (m_accesser)
        m_accesser->handleIncoming(message, this);
    else
        message->destroy();
}

void KRATransport::writeComplete()
{
    KRATransportPipe::writeComplete();
    m_busy = false;
    if (m_accesser)
        m_accesser->transportReady(this);
}

// Detached, the transport still ends a process that ignored SIGTERM.
void KRATransport::timeoutEvent(long lateness, unsigned int missed)
{
    (void)lateness;
    (void)missed;
    m_timerArmed = false;
    if (m_accesser)
        m_accesser->handleTimeout(this);
    else
        terminate();
}

// A group whose leader the loop reaped already is left alone: its number
// may name another process group by now.
void KRATransport::signalGroup(int number)
{
    if (KRAReapedChildren::contains(m_pid))
        return;
    ::kill(-m_pid, number);
}

void KRATransport::armTimer(int seconds)
{
    disarmTimer();
    KRATimeoutHandler::set(seconds, 0);
    KRAEventLoop* loop = getLoop();
    if (loop && loop->addHandler(static_cast<KRATimeoutHandler*>(this)) == 0)
        m_timerArmed = true;
}

void KRATransport::disarmTimer()
{
    KRAEventLoop* loop = getLoop();
    if (loop && m_timerArmed)
        loop->delHandler(static_cast<KRATimeoutHandler*>(this));
    m_timerArmed = false;
}

void KRATransport::terminate()
{
    if (m_pid <= 0)
        return;
    debug(KRA_LOG_INFO, "Killing %d\n", static_cast<int>(m_pid));
    if (m_killed) {
        signalGroup(SIGKILL);
        return;
    }
    m_killed = true;
    armTimer(kKillDelaySeconds);
    signalGroup(SIGTERM);
}

// Closing tells the accesser once: only the close that detaches the pipe
// from its loop does. A pipe never attached (or at its last reference) only
// closes its socket.
int KRATransport::close(int code)
{
    KRAEventLoop* loop = getLoop();
    if (!loop)
        return KRANamedPipe::close(code);
    disarmTimer();
    ConstRef::copy(); // the pipe's close and the accesser may drop the others
    KRATransportPipe::close(code);
    if (m_accesser)
        m_accesser->disconnect(this);
    ConstRef::destroy();
    return 0;
}

void KRATransport::disconnect()
{
    if (!m_accesser)
        return;
    m_accesser = nullptr;
    ConstRef::destroy();
}
