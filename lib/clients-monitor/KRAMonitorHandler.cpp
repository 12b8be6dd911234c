/*
 * Keeps the caller's side of a running monitor: the complex handler and node reference that a
 * start sets, and the request context held. setComplexHandler records each new monitor. setContext
 * drops a replaced request and releases its orphaned complex handler. sendStop builds stop_monitor
 * on the held node and connection, and the two stop flavors call it with different outcome
 * handlers.
 */
#include "lib/clients-monitor/KRAMonitorHandler.h"

#include "common/AutoDestroy.h"
#include "connection/KRAConnection.h"
#include "lib/clients-monitor/KRAMonitorComplexHandler.h"
#include "lib/clients-monitor/KRAMonitorStopAgent.h"
#include "lib/request/KRANodeGeneric.h"
#include "lib/request/KRARequestContext.h"

KRAMonitorBaseHandler::KRAMonitorBaseHandler()
    : m_stopped(false), m_complex(nullptr), m_node(nullptr)
{}

KRAMonitorBaseHandler::~KRAMonitorBaseHandler()
{
    if (m_node)
        m_node->destroy();
}

void KRAMonitorBaseHandler::setComplexHandler(KRAMonitorComplexBaseHandler* handler)
{
    m_complex = handler;
    KRANodeGeneric* node = handler ? handler->monitorNode() : nullptr;
    // A null or unchanged node keeps the current reference; otherwise the new reference is taken
    // before the old one is released.
    if (!node || node == m_node)
        return;
    node->copy();
    if (m_node)
        m_node->destroy();
    m_node = node;
}

void KRAMonitorBaseHandler::setContext(KRARequestContext* context)
{
    KRARequestContext* old = getContext();
    KRARequestHandler* dropped = nullptr;
    if (old && old != context) {
        dropped = old->removeMainHandler();
        old->clearContext();
    }
    KRARequestHandler::setContext(context);
    // The start request of a replaced monitor, or of a service-event
    // monitor whose stop this handler answers itself, owes its complex
    // handler the finish that would have released it.
    KRAMonitorComplexBaseHandler* orphan = dynamic_cast<KRAMonitorComplexBaseHandler*>(dropped);
    if (!orphan)
        return;
    // The main handler fetched here is released at once; when it is the orphan itself, that
    // handler goes on running and nothing more is done.
    KRARequestHandler* next = context ? context->getMainHandler() : nullptr;
    if (next)
        next->destroy();
    if (next == orphan)
        return;
    if (m_complex == orphan)
        m_complex = nullptr;
    orphan->destroy();
}

int KRAMonitorBaseHandler::sendStop(KRARequestHandler* outcome, int veid,
                                    const std::vector<std::string>* services)
{
    KRARequestContext* context = getContext();
    if (!context || !context->getConnection() || !outcome)
        return 0;
    if (context->isRawMode()) {
        context->getConnection()->close();
        return 0;
    }
    // Marked stopped before posting, so isStopped is true even when the post fails.
    stopped();
    // A stop that cannot be posted finishes, and by default releases, the
    // handler.
    auto_destroy<KRARequestHandler> self(this, take_ref);
    // The stop goes to the held request's target on the held connection and is built on the node
    // taken in setComplexHandler.
    KRAMonitorStopAgent agent(m_node, context->getTarget());
    return agent.async(outcome, nullptr)->connect(getConnection())->stop(veid, services);
}

int KRAMonitorHandler::stop(int veid)
{
    return sendStop(getComplexHandler(), veid, nullptr);
}

int KRASEMEventMonitorHandler::stop(const std::vector<std::string>& services, int veid)
{
    return sendStop(this, veid, &services);
}
