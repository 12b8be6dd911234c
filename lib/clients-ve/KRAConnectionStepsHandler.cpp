#include "lib/clients-ve/KRAConnectionStepsHandler.h"

#include "lib/internal/StepLock.h"

using kralib_clients::underStepLock;

KRAConnectionStepsHandler::KRAConnectionStepsHandler(KRATmpRequestContext* context, int pending,
                                                     HashMap<int, const char*>* names,
                                                     int overConnection, int closeStep,
                                                     int lastStep)
    : KRARequestComplexHandler(context, pending, names), m_overConnection(overConnection),
      m_closeStep(closeStep), m_lastStep(lastStep)
{}

KRAConnectionStepsHandler::~KRAConnectionStepsHandler()
{}

void KRAConnectionStepsHandler::handleError(const KRARequestErrorData& error)
{
    underStepLock(this, operationLock(), [this, &error] {
        // The close after a failure reports the failure, not its own outcome.
        KRARequestComplexHandler::handleError(isRollingBack() ? m_failure : error);
    });
}

bool KRAConnectionStepsHandler::connectionLeftOpen()
{
    return !isUserFinish() && !m_connectionId.empty() && (currentStep() & m_overConnection) != 0;
}

bool KRAConnectionStepsHandler::failsAsError()
{
    return (isRollingBack() && !isUserFinish()) || connectionLeftOpen();
}

// A failure without an error record goes the error's way (the default
// handler's error) when the connection must be closed first or is being
// closed.
void KRAConnectionStepsHandler::handleBroken()
{
    underStepLock(this, operationLock(), [this] {
        if (failsAsError())
            KRARequestHandler::handleBroken();
        else
            KRARequestComplexHandler::handleBroken();
    });
}

void KRAConnectionStepsHandler::handleTimeout()
{
    underStepLock(this, operationLock(), [this] {
        if (failsAsError())
            KRARequestHandler::handleTimeout();
        else
            KRARequestComplexHandler::handleTimeout();
    });
}

void KRAConnectionStepsHandler::handleDisconnect()
{
    underStepLock(this, operationLock(), [this] {
        if (failsAsError())
            KRARequestHandler::handleDisconnect();
        else
            KRARequestComplexHandler::handleDisconnect();
    });
}

bool KRAConnectionStepsHandler::doRollback(const KRARequestErrorData& error)
{
    bool open = connectionLeftOpen();
    KRARequestComplexHandler::doRollback(error);
    m_failure = error;
    if (!open)
        return false;
    // Only the close remains; its outcome then gives way to the failure.
    for (int step = 2; step <= m_lastStep; step <<= 1)
        requireInit(step);
    setStepBack(m_closeStep);
    // A close that could not be sent already told the caller.
    if (nextStep() != 0)
        return true;
    return !isUserFinish();
}
