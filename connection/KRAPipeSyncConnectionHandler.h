// The task handler through which a pipe delivers to a synchronous
// connection: it stores each message and wakes the waiting threads.
#pragma once

#include "common/Compiler.h"
#include "connection/KRABufferedPipe.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRAWaiter.h"

#include <memory>

class KRASyncPrivate;

class KRA_EXPORT KRAPipeSyncConnectionHandler : public KRATaskHandler,
                                                public KRAWriteFinishedAnyThread {
public:
    // Holds the connection's shared state itself, so it stays valid whatever
    // handle of the connection goes first.
    KRAPipeSyncConnectionHandler(const std::shared_ptr<KRASyncPrivate>& state,
                                 const std::shared_ptr<KRAWaiter::State>& waiter);

    // Stores message and wakes the waiters; -1 (message released) when the
    // connection refuses it.
    int handle(KRAMessage* message) override;
    // The pipe dropped the request or closed: the waiters look again.
    int abort(int code) override;

private:
    std::shared_ptr<KRASyncPrivate> m_state;
    std::shared_ptr<KRAWaiter::State> m_waiter;
};
