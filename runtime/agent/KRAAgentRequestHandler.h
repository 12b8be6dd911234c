// The handler of an operator's outgoing request that answers the operator's
// own request with its outcome: ok (with what addOkOutput adds), the error
// (its code translated through an optional map), and its progress as the
// own request's progress.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/request/KRARequestHandler.h"

class KRAMessage;
class KRAMessageIterator;
class KRAOperatorAsync;

class KRA_EXPORT KRAAgentRequestHandler : public KRARequestHandler {
public:
    // Keeps a copy of request; codes (may be null) is not owned and must
    // outlive the handler.
    KRAAgentRequestHandler(KRAOperatorAsync* op, KRAMessage* request,
                           const HashMap<int, int>* codes);
    ~KRAAgentRequestHandler() override;

    void handleProgress(const KRARequestProgressData& data) override;
    void handleOk() override;
    void handleError(const KRARequestErrorData& error) override;
    // Writes the results under reply, which is on the operator's element of
    // the reply's data; the default adds an empty ok. 0 or the failing
    // write's result.
    virtual int addOkOutput(KRAMessageIterator* reply);

private:
    // The reply to the kept request, its cursor on the operator's element;
    // false when it could not be built.
    bool startReply(KRAMessage** reply, KRAMessageIterator** cursor);

    KRAOperatorAsync* m_operator;
    KRAMessage* m_request;
    const HashMap<int, int>* m_codes;
};
