/*
 * Answers an operator's own request with the outcome of a sub-request it issued. Each handler
 * keeps its own copy of that request and builds a reply to it, positioned on the operator's
 * element under /data, which it then posts through the operator. Ok writes whatever addOkOutput
 * adds, and an error writes an error element with a possibly remapped code plus the message.
 * Progress is reported against the kept request and is never posted as a reply.
 */
#include "runtime/agent/KRAAgentRequestHandler.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/agent/KRAOperatorAsync.h"

#include <memory>

KRAAgentRequestHandler::KRAAgentRequestHandler(KRAOperatorAsync* op, KRAMessage* request,
                                               const HashMap<int, int>* codes)
    : m_operator(op), m_request(request ? request->copy() : nullptr), m_codes(codes)
{}

KRAAgentRequestHandler::~KRAAgentRequestHandler()
{
    if (m_request)
        m_request->destroy();
}

bool KRAAgentRequestHandler::startReply(KRAMessage** reply, KRAMessageIterator** cursor)
{
    *reply = m_request ? m_request->genReply(m_operator->getID()) : nullptr;
    *cursor = *reply ? (*reply)->newIterator() : nullptr;
    // Both the seek and the child creation must succeed so that the cursor ends on the new
    // operator-named element; on any failure the partial reply and cursor are released and nothing
    // is posted.
    if (*cursor && (*cursor)->seek("/data") == 0 && (*cursor)->newChild(m_operator->getID(), "") == 0)
        return true;
    delete *cursor;
    if (*reply)
        (*reply)->destroy();
    return false;
}

void KRAAgentRequestHandler::handleOk()
{
    KRAMessage* reply;
    KRAMessageIterator* raw;
    if (!startReply(&reply, &raw))
        return;
    KRAMessageIteratorPtr cursor(raw);
    addOkOutput(cursor.get());
    cursor.reset();
    m_operator->post(reply, 0);
}

void KRAAgentRequestHandler::handleError(const KRARequestErrorData& error)
{
    KRAMessage* reply;
    KRAMessageIterator* raw;
    if (!startReply(&reply, &raw))
        return;
    KRAMessageIteratorPtr cursor(raw);
    int code = error.code;
    // Codes missing from the map pass through unchanged; with a map {5: 42}, error code 5 is
    // written as 42 and code 7 stays 7.
    if (m_codes) {
        auto mapped = m_codes->find(code);
        if (mapped != m_codes->end())
            code = mapped->second;
    }
    // The message is written only after both the error element and its code were written; the
    // reply is posted even when these writes fail.
    if (cursor->newChild("error", "") == 0 && cursor->putValue(code, "code") == 0)
        cursor->putValue(error.message, "message");
    cursor.reset();
    m_operator->post(reply, 0);
}

void KRAAgentRequestHandler::handleProgress(const KRARequestProgressData& data)
{
    if (!m_request)
        return;
    KRAMessageIteratorPtr cursor(m_request->newIterator());
    if (cursor)
        m_operator->reportProgress(cursor.get(), data.message, data.percent,
                                   KRAOperatorFunctional::kRunning, nullptr, nullptr);
}

int KRAAgentRequestHandler::addOkOutput(KRAMessageIterator* reply)
{
    return KRAOperatorFunctional::addOk(reply);
}
