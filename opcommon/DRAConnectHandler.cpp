/*
 * Answers a client's pending connect once the peer end has run connect_internal. A status-1
 * progress leads through the connection's exclusive pipe: the operator keeps its stream handle,
 * and its handle pair is written into the reply. A missing piece or a request error answers
 * instead with kDRAHaulConnectFailed and a detail. Every reply is generated from the request copy
 * taken at construction, and m_answered lets only the first answer through.
 */
#include "opcommon/DRAConnectHandler.h"

#include "common/AutoDestroy.h"
#include "connection/KRAAsyncConnection.h"
#include "connection/KRAConnection.h"
#include "lib/haul/DRAHandlePairAgent.h"
#include "lib/request/KRARequestErrorData.h"
#include "lib/request/KRARequestProgressData.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "opcommon/DRAHaulControlErrors.h"
#include "opcommon/DRAHaulControlOperator.h"
#include "opcommon/internal/HaulOpNames.h"
#include "runtime/agent/KRAExclusivePipe.h"
#include "runtime/clientconn/DRAHandleAgentInternal.h"

#include <memory>

// A null request leaves m_pending null, so answer never posts anything for this handler.
DRAConnectHandler::DRAConnectHandler(DRAHaulControlOperator* op, KRAMessage* request)
    : KRAAgentRequestHandler(op, request, nullptr), m_haul(op),
      m_pending(request ? request->copy() : nullptr)
{}

DRAConnectHandler::~DRAConnectHandler()
{
    if (m_pending)
        m_pending->destroy();
}

void DRAConnectHandler::handleProgress(const KRARequestProgressData& data)
{
    if (data.status == 1)
        answerWithStreams();
}

void DRAConnectHandler::handleOk()
{}

void DRAConnectHandler::handleError(const KRARequestErrorData& error)
{
    fail(error.message);
}

void DRAConnectHandler::answerWithStreams()
{
    // The connection is owned here and deleted on every return path.
    std::unique_ptr<KRAConnection> connection(getConnection());
    KRAAsyncConnection* async = dynamic_cast<KRAAsyncConnection*>(connection.get());
    if (!async) {
        fail("get connection");
        return;
    }
    KRAExclusivePipe* pipe = dynamic_cast<KRAExclusivePipe*>(async->getPipe());
    if (!pipe) {
        fail("get pipe");
        return;
    }
    auto_destroy<DRAHandlePairAgent> pair(pipe->getStreamHandlePair());
    DRAHandleAgentInternal* stream = pipe->getStreamHandle();
    if (!stream) {
        fail("get stream handle");
        return;
    }
    // The stream is kept before the reply is built; storePhysHandle destroys it instead when a
    // handle of the same name is already kept.
    m_haul->storePhysHandle(stream);
    answer([&pair](KRAMessageIterator* reply) {
        return DRAHandlePairAgent::serialize(pair.get(), reply,
                                             kraopcommon_names::elementId("handle_pair"));
    });
}

void DRAConnectHandler::fail(const std::string& detail)
{
    answer([&detail](KRAMessageIterator* reply) {
        return KRAOperatorFunctional::addError(reply, DRAHaulControlErrors, kDRAHaulConnectFailed,
                                               detail.c_str());
    });
}

template <class Write>
void DRAConnectHandler::answer(Write write)
{
    // m_answered is set before the reply is built, so a failed seek or newChild still counts as
    // the answer and a later fail posts nothing.
    if (m_answered || !m_pending)
        return;
    m_answered = true;
    auto_destroy<KRAMessage> reply(m_pending->genReply(m_haul->getID()));
    KRAMessageIteratorPtr cursor(reply.get() ? reply->newIterator() : nullptr);
    if (!cursor || cursor->seek("/data") != 0 ||
        cursor->newChild(std::string(m_haul->getID()), std::string()) != 0)
        return;
    write(cursor.get());
    DRAHaulControlOperator::changeType(cursor.get(), DRAHaulControlOperator::kHaulAnswerBits);
    // The cursor is released before ownership of the reply passes to post.
    cursor.reset();
    m_haul->post(reply.release(), 0);
}
