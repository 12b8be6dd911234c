// The receiver of an asynchronous request's events (start, progress,
// success or failure, finish), the error record it is told failures with,
// and the per-command pairing of a handler with an answer parser.
#pragma once

#include "common/Compiler.h"
#include "common/ConstRef.h"
#include "lib/request/KRAProgressProcess.h"
#include "lib/request/KRARequestErrorData.h"

class KRAConnection;
class KRAMessage;
class KRARequestComplexAnswer;
class KRARequestContext;
class KRARequestHandler;

// One queued command: whom to tell and who parses its result. The request
// owns the answer, not the handler.
struct KRA_EXPORT KRACommandContext {
    KRACommandContext() : handler(nullptr), answer(nullptr) {}

    KRARequestHandler* handler;
    KRARequestComplexAnswer* answer;
};

// Created with one reference. A handler that keeps the default handleFinish
// is released by it; one that does not override the four failure events
// receives every failure through handleError with codes -2 to -5.
class KRA_EXPORT KRARequestHandler : public virtual KRAProgressHandler, public virtual ConstRef {
public:
    KRARequestHandler();
    ~KRARequestHandler() override;
    KRARequestHandler(const KRARequestHandler&) = delete;
    KRARequestHandler& operator=(const KRARequestHandler&) = delete;

    void handleProgress(const KRARequestProgressData& data) override;
    virtual void handleStart();
    // Releases the handler's own reference.
    virtual void handleFinish();
    virtual void handleOk() = 0;
    virtual void handleError(const KRARequestErrorData& error) = 0;
    virtual void handleBroken();     // -5
    virtual void handleTimeout();    // -2
    virtual void handleDisconnect(); // -4
    virtual void handleCancel();     // -3
    // A new handle on the context's connection, owned by the caller; null
    // without a context.
    virtual KRAConnection* getConnection();
    // The context, no reference taken; null until the request is sent.
    virtual KRARequestContext* getContext();
    // Releases the context held before and adopts the caller's reference.
    virtual void setContext(KRARequestContext* context);

    KRARequestHandler* copy()
    {
        ConstRef::copy();
        return this;
    }

    // handleError with code and its text from the client error table
    // (empty for a code that no error map knows).
    void defaultHandleError(int code);
    // Forwards to the context; -1 without one.
    int abort(int code);
    // Cancels the running request; -1 without a context.
    int cancel();
    // A copy of the reply being handled right now, owned by the caller; null
    // outside a reply callback or without a context.
    KRAMessage* getProcessedMessage();

private:
    KRARequestContext* m_context;
};

// Tells one handler the stored error; the node's init bookkeeping applies it
// to every waiting handler.
struct KRA_EXPORT RequestHandlerHandleError {
    explicit RequestHandlerHandleError(const KRARequestErrorData* errorData) : error(errorData) {}
    void operator()(KRARequestHandler* handler) const { handler->handleError(*error); }

    const KRARequestErrorData* error;
};
