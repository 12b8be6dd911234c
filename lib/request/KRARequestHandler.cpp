/*
 * Default events and context forwarding of a request handler. The four failure events become
 * handleError with a negative code and its client error text. handleFinish releases the handler's
 * own reference. abort, cancel, getConnection and getProcessedMessage reach the running request
 * through the context the handler holds a reference on, and answer -1 or null while there is none.
 */
#include "lib/request/KRARequestHandler.h"

#include "connection/KRAConnection.h"
#include "lib/request/KRACancelContext.h"
#include "lib/request/KRAErrorMaps.h"
#include "lib/request/KRARequestContext.h"
#include "msg/KRAMessage.h"

#include "connection/KRAAsyncConnection.h"

KRARequestHandler::KRARequestHandler() : m_context(nullptr)
{}

// The context reference adopted in setContext is let go together with the handler.
KRARequestHandler::~KRARequestHandler()
{
    if (m_context)
        m_context->destroy();
}

void KRARequestHandler::handleProgress(const KRARequestProgressData&)
{}

void KRARequestHandler::handleStart()
{}

void KRARequestHandler::handleFinish()
{
    // Drops the reference the handler was created with; an override that still calls this base
    // version gives that reference up too.
    destroy();
}

void KRARequestHandler::handleBroken()
{
    defaultHandleError(-5);
}

void KRARequestHandler::handleTimeout()
{
    defaultHandleError(-2);
}

void KRARequestHandler::handleDisconnect()
{
    defaultHandleError(-4);
}

void KRARequestHandler::handleCancel()
{
    defaultHandleError(-3);
}

KRAConnection* KRARequestHandler::getConnection()
{
    KRAConnection* connection = m_context ? m_context->getConnection() : nullptr;
    return connection ? connection->copy() : nullptr;
}

KRARequestContext* KRARequestHandler::getContext()
{
    return m_context;
}

void KRARequestHandler::setContext(KRARequestContext* context)
{
    KRARequestContext* old = m_context;
    // The new pointer is stored before the old context is released, so the handler never points at
    // a context that is being destroyed.
    m_context = context;
    if (old)
        old->destroy();
}

void KRARequestHandler::defaultHandleError(int code)
{
    // Example: handleTimeout passes -2, formatError fills the message from KRALibErrors, and
    // handleError then receives code -2 with that text.
    KRARequestErrorData error(code, std::string());
    formatError(KRALibErrors, code, &error.message);
    handleError(error);
}

int KRARequestHandler::abort(int code)
{
    return m_context ? m_context->abort(code) : -1;
}

// A request in raw mode cannot carry a cancel packet on its link: closing
// the connection ends it when the pipe aborts its handlers.
int KRARequestHandler::cancel()
{
    if (!m_context)
        return -1;
    KRAConnection* connection = m_context->getConnection();
    // A context without a connection has nothing left to cancel, so this counts as success.
    if (!connection)
        return 0;
    if (m_context->isRawMode()) {
        connection->close();
        return 0;
    }
    // The cancel travels as a separate packet naming this request's task id, which only an
    // asynchronous connection posts; any other connection answers -1.
    KRAAsyncConnection* async = dynamic_cast<KRAAsyncConnection*>(connection);
    return async ? KRACancelContext::post(async, m_context->getTaskId()) : -1;
}

KRAMessage* KRARequestHandler::getProcessedMessage()
{
    KRAMessage* reply = m_context ? m_context->currentReply() : nullptr;
    return reply ? reply->copy(false) : nullptr;
}
