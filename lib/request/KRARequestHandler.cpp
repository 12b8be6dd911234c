#include "lib/request/KRARequestHandler.h"

#include "lib/request/KRAErrorMaps.h"
#include "lib/request/KRARequestContext.h"

KRARequestHandler::KRARequestHandler() : m_context(nullptr)
{}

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

// The request context does not yet keep its connection or the reply being
// handled: without them there is nothing to hand out.
KRAConnection* KRARequestHandler::getConnection()
{
    return nullptr;
}

KRARequestContext* KRARequestHandler::getContext()
{
    return m_context;
}

void KRARequestHandler::setContext(KRARequestContext* context)
{
    KRARequestContext* old = m_context;
    m_context = context;
    if (old)
        old->destroy();
}

void KRARequestHandler::defaultHandleError(int code)
{
    KRARequestErrorData error(code, std::string());
    formatError(KRALibErrors, code, &error.message);
    handleError(error);
}

int KRARequestHandler::abort(int code)
{
    return m_context ? m_context->abort(code) : -1;
}

int KRARequestHandler::cancel()
{
    return -1;
}

KRAMessage* KRARequestHandler::getProcessedMessage()
{
    return nullptr;
}
