// The handler of connect_internal as the opening end sends it: it answers
// the client's pending connect, with the names of the two stream handles
// once the exclusive connection has switched to raw bytes (keeping the
// operator's end of the stream among its handles), or with error 3306. The
// pending connect is answered once, whatever follows.
#pragma once

#include "common/Compiler.h"
#include "runtime/agent/KRAAgentRequestHandler.h"

#include <string>

class DRAHaulControlOperator;
class KRAMessage;

class KRA_EXPORT DRAConnectHandler : public KRAAgentRequestHandler {
public:
    // Keeps a copy of request, the pending connect; op must outlive the
    // handler.
    DRAConnectHandler(DRAHaulControlOperator* op, KRAMessage* request);
    ~DRAConnectHandler() override;

    // Only status 1 (the raw switch done) is acted on.
    void handleProgress(const KRARequestProgressData& data) override;
    // The ok of connect_internal changes nothing.
    void handleOk() override;
    // error 3306 with the record's message.
    void handleError(const KRARequestErrorData& error) override;

    // Whether the pending connect has had its answer.
    bool answered() const { return m_answered; }

private:
    // The stream of the switched connection kept by the operator and
    // named to the client; false when a piece is missing (the failure has
    // been answered then).
    void answerWithStreams();
    // Posts the reply to the pending connect with what write puts under the
    // operator's element; the first answer only.
    template <class Write>
    void answer(Write write);
    void fail(const std::string& detail);

    DRAHaulControlOperator* m_haul;
    KRAMessage* m_pending;
    bool m_answered = false;
};
