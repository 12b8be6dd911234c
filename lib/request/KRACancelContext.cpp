/*
 * Sends a one-shot cancel. post builds a data/system/cancel packet carrying the cancelled
 * request's message id and posts it with a new context on the context's own connection copy. The
 * context then destroys itself at its first reply or abort, and m_finished keeps that teardown to
 * once.
 */
#include "lib/request/KRACancelContext.h"

#include "connection/KRAAsyncConnection.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <memory>

KRACancelContext::KRACancelContext(KRAConnection* owned, const KRATaskId&) : m_finished(false)
{
    // The base's connection takes the copy that post makes.
    connection = owned;
}

void KRACancelContext::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    clearContext();
    destroy();
}

int KRACancelContext::handle(KRAMessage* reply)
{
    if (reply)
        reply->destroy();
    finish();
    return 0;
}

int KRACancelContext::abort(int code)
{
    if (code != -10)
        finish();
    return 0;
}

KRAMessage* KRACancelContext::createCancelPacket(const KRATaskId& cancelled)
{
    KRAMessage* packet = KRAMsgFactory::createNew();
    if (!packet)
        return nullptr;
    KRAMessageIteratorPtr cursor;
    if (packet->create("packet") == 0)
        cursor.reset(packet->newIterator());
    KRATaskId id(cancelled);
    if (!cursor || cursor->newChild("data", std::string()) != 0 ||
        cursor->newChild("system", std::string()) != 0 ||
        cursor->newChild("cancel", std::string()) != 0 ||
        cursor->putValue(id.getMessageId(), std::string("message_id")) != 0) {
        // The cursor is released before the packet it walks is destroyed.
        cursor.reset();
        packet->destroy();
        return nullptr;
    }
    return packet;
}

int KRACancelContext::post(KRAAsyncConnection* connection, const KRATaskId& cancelled)
{
    KRAMessage* packet = createCancelPacket(cancelled);
    if (!packet)
        return -1;
    KRAAsyncConnection* own = static_cast<KRAAsyncConnection*>(connection->copy());
    KRACancelContext* context = new KRACancelContext(own, cancelled);
    // The reply may end the context on the loop thread before post returns.
    context->copy();
    int result = own->post(packet, context, context->taskId);
    if (result != 0) {
        packet->destroy();
        context->finish();
    }
    // Drops the reference taken before posting. The reference the context was created with goes in
    // finish: on reply, on an abort other than -10, or above on a failed post.
    context->destroy();
    return result;
}
