/*
 * Carries a pipe's deliveries into the shared state of a synchronous connection: each stored
 * message is followed by a wake-up, and an abort wakes the waiters without storing anything,
 * whatever its code.
 */
#include "connection/KRAPipeSyncConnectionHandler.h"

#include "connection/KRASyncPrivate.h"
#include "msg/KRAMessage.h"

KRAPipeSyncConnectionHandler::KRAPipeSyncConnectionHandler(
    const std::shared_ptr<KRASyncPrivate>& state, const std::shared_ptr<KRAWaiter::State>& waiter)
    : m_state(state), m_waiter(waiter)
{}

int KRAPipeSyncConnectionHandler::handle(KRAMessage* message)
{
    if (m_state->store(message) != 0) {
        message->destroy();
        return -1;
    }
    KRAWaiter::wakeup(*m_waiter);
    return 0;
}

int KRAPipeSyncConnectionHandler::abort(int code)
{
    (void)code;
    KRAWaiter::wakeup(*m_waiter);
    return 0;
}
