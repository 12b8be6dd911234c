// The live progress reports of the operations a node carries out: the
// subscription "compat_log_subscription" on the node's shared asynchronous
// connection, each report handed to every registered listener.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRARequestProgressData.h"
#include "lib/request/KRASubscriber.h"

class KRAMessage;
class KRANodeGeneric;

// A listener of operation reports: handleStart when added, handleProgress
// for every report, handleDisconnect then handleFinish when the
// subscription breaks. Owned by the program that listens.
class KRA_EXPORT KRAOpsUpdateHandler : public KRARequestHandler {
public:
    ~KRAOpsUpdateHandler() override {}
};

class KRA_EXPORT KRAOperationsSubscriber : public KRASubscriber<KRAOpsUpdateHandler> {
public:
    explicit KRAOperationsSubscriber(KRANodeGeneric* node);
    ~KRAOperationsSubscriber() override;

    // Reports every "progress" of the message's data, in element order, each
    // with the message's own id; a message without data or progress is
    // dropped. Destroys the message; 0.
    int handle(KRAMessage* message) override;
    // Calls handleProgress(record) of every listener.
    void callSubscribers(const KRARequestProgressData& record);
};
