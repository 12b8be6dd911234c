// The context of a cancel packet: it ends itself on the first reply. The
// cancelled request ends when the director answers it with error 311.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestContext.h"

class KRAAsyncConnection;

class KRA_EXPORT KRACancelContext : public KRARequestContext {
public:
    // Owns connection; cancelled is the identifier of the cancelled request.
    KRACancelContext(KRAConnection* connection, const KRATaskId& cancelled);
    ~KRACancelContext() override {}

    int handle(KRAMessage* reply) override;
    // A link that drops before the answer also ends the cancel context.
    int abort(int code) override;

    // Builds the cancel packet for cancelled and posts it on a copy of
    // connection; 0 when posted.
    static int post(KRAAsyncConnection* connection, const KRATaskId& cancelled);
    // The cancel packet: no target, no time, data/system/cancel/message_id.
    static KRAMessage* createCancelPacket(const KRATaskId& cancelled);

private:
    // Ends the context and gives up the reference it was created with, once.
    void finish();

    bool m_finished;
};
