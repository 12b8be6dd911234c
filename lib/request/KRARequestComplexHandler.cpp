/*
 * Drives a multi-step operation as one asynchronous call on the caller's handler. Every entry
 * point first takes a reference, then the recursive operation lock. handleOk reports the finished
 * step and asks nextStep() for the next one. The first error is offered to doRollback().
 * claimOutcome() lets only one outcome reach the caller. The caller hears finish only once the
 * operation is finished and no step callback is running; finishDetached() then tells it and
 * releases the handler, once.
 */
#include "lib/request/KRARequestComplexHandler.h"

#include "common/AutoDestroy.h"
#include "lib/request/KRATmpRequestContext.h"

namespace {

// Entry points hold a reference first and the operation lock after it, so
// that the lock is given up before the last reference can end the handler.
using OperationGuard = std::lock_guard<std::recursive_mutex>;

// Counts a step callback for its length.
struct InStep {
    // Declared after the operation lock in each callback, so m_inStep only changes under that
    // lock.
    explicit InStep(int& depth) : m_depth(depth) { ++m_depth; }
    ~InStep() { --m_depth; }
    InStep(const InStep&) = delete;
    InStep& operator=(const InStep&) = delete;
    int& m_depth;
};

} // namespace

// handleProgress and every outcome use m_parent without a null check, so options must hold the
// caller's handler.
KRARequestComplexHandler::KRARequestComplexHandler(KRATmpRequestContext* options, int pending,
                                                   HashMap<int, const char*>* names)
    : m_parent(options->getTmpHandler()), m_log(options->log), m_progress(options->progress),
      m_pending(pending), m_current(0), m_finished(false), m_names(names), m_rollingBack(false),
      m_cancelled(false), m_cancelledWithPending(false), m_inStep(0), m_released(false),
      m_outcomeGiven(false)
{}

KRARequestComplexHandler::~KRARequestComplexHandler()
{}

void KRARequestComplexHandler::handleProgress(const KRARequestProgressData& data)
{
    static_cast<KRAProgressHandler*>(m_parent)->handleProgress(data);
}

void KRARequestComplexHandler::handleStart()
{}

void KRARequestComplexHandler::handleFinish()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    // A step callback still running means its request calls again when the
    // callback returned; that last finish tells the caller and releases, so
    // that what the step's request does at its end (a node forgetting the
    // step) is over before the caller hears of it.
    if (m_finished && m_inStep == 0)
        finishDetached();
}

void KRARequestComplexHandler::finishDetached()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    // Both handleFinish and a subclass may reach this point; m_released lets the caller hear
    // finish and the base release run only once.
    if (m_released)
        return;
    m_released = true;
    // The caller is told finish before the base handleFinish releases this handler.
    m_parent->handleFinish();
    KRARequestHandler::handleFinish();
}

void KRARequestComplexHandler::reportStep()
{
    // Without names, finished steps send no progress at all.
    if (!m_names)
        return;
    KRARequestProgressData data;
    const HashMap<int, const char*>& names = *m_names;
    HashMap<int, const char*>::const_iterator it = names.find(m_current);
    if (it != names.end() && it->second)
        data.message = it->second;
    else
        data.message = "unknown state #" + std::to_string(m_current);
    static_cast<KRAProgressHandler*>(m_parent)->handleProgress(data);
}

bool KRARequestComplexHandler::claimOutcome()
{
    if (m_outcomeGiven)
        return false;
    m_outcomeGiven = true;
    return true;
}

// A rollback that ran to its end still reports the kept first error. A cancel that dropped pending
// steps reports a cancel. Anything else, including a cancel with nothing left, reports ok.
void KRARequestComplexHandler::deliverOutcome()
{
    if (!claimOutcome())
        return;
    if (m_rollingBack)
        m_parent->handleError(m_rollbackError);
    else if (m_cancelledWithPending)
        m_parent->handleCancel();
    else
        m_parent->handleOk();
}

void KRARequestComplexHandler::handleOk()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    // A finish that the step's request sends while nextStep() runs is deferred until this callback
    // returns.
    InStep step(m_inStep);
    reportStep();
    // A nonzero result delivers no outcome here. For kErrorReported, reportError already told the
    // caller.
    if (nextStep() != 0)
        return;
    // Not finished means nextStep() sent another step; its answer comes back through these
    // callbacks.
    if (m_finished)
        deliverOutcome();
}

void KRARequestComplexHandler::handleError(const KRARequestErrorData& error)
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    InStep step(m_inStep);
    // Copied: a subclass may pass a record that the rollback replaces.
    KRARequestErrorData reported(error);
    // The rollback is offered only once. An error raised during rollback is reported as itself,
    // not as the kept first error.
    if (!m_rollingBack && doRollback(reported))
        return;
    // Marking the operation finished lets the coming finish of this step's request release the
    // handler.
    userFinish();
    if (claimOutcome())
        m_parent->handleError(reported);
}

void KRARequestComplexHandler::handleBroken()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    userFinish();
    if (claimOutcome())
        m_parent->handleBroken();
}

void KRARequestComplexHandler::handleTimeout()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    userFinish();
    if (claimOutcome())
        m_parent->handleTimeout();
}

void KRARequestComplexHandler::handleDisconnect()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    userFinish();
    if (claimOutcome())
        m_parent->handleDisconnect();
}

void KRARequestComplexHandler::handleCancel()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    userFinish();
    if (claimOutcome())
        m_parent->handleCancel();
}

KRAConnection* KRARequestComplexHandler::getConnection()
{
    return m_parent->getConnection();
}

void KRARequestComplexHandler::setContext(KRARequestContext* context)
{
    m_parent->setContext(context);
}

int KRARequestComplexHandler::start()
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    m_parent->handleStart();
    int rc = nextStep();
    // reportError already told the caller and marked the operation finished. No step callback is
    // running, so handleFinish releases here. Any other nonzero result, such as a failed send,
    // only goes back to the caller.
    if (rc == kErrorReported) {
        handleFinish();
    } else if (rc == 0 && m_finished) {
        // Only when nextStep() ended the operation itself; under the lock
        // no step answer can have ended it meanwhile on another thread.
        if (claimOutcome())
            m_parent->handleOk();
        // m_inStep is zero here, so handleFinish tells the caller finish and releases at once.
        handleFinish();
    }
    return rc;
}

bool KRARequestComplexHandler::isUserFinish()
{
    return m_finished;
}

bool KRARequestComplexHandler::userFinish()
{
    m_finished = true;
    return true;
}

bool KRARequestComplexHandler::doRollback(const KRARequestErrorData& error)
{
    m_rollingBack = true;
    m_rollbackError = error;
    return false;
}

// Steps are bits of the mask. With pending 0b0110, requireInit(2) leaves 0b0100, makes 2 current
// and returns true; requireInit(1) returns false and changes nothing.
bool KRARequestComplexHandler::requireInit(int step)
{
    if (!(m_pending & step))
        return false;
    m_pending &= ~step;
    m_current = step;
    return true;
}

// The step in flight is not stopped. Clearing m_pending makes the next nextStep() find nothing
// left and end the operation. m_cancelledWithPending decides whether the outcome is a cancel or an
// ok.
bool KRARequestComplexHandler::doCancel(KRARequestHandler*)
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    if (m_cancelled || m_finished)
        return false;
    m_cancelled = true;
    m_cancelledWithPending = m_pending != 0;
    m_pending = 0;
    return true;
}

int KRARequestComplexHandler::reportError(int code, const std::string& message)
{
    // handleError runs the rollback offer and, when there is no rollback, the outcome.
    handleError(KRARequestErrorData(code, message));
    // Marks the operation finished even when a rollback took the error.
    userFinish();
    return kErrorReported;
}

void KRARequestComplexHandler::setStepBack(int steps)
{
    auto_destroy<KRARequestComplexHandler> hold(this, take_ref);
    OperationGuard guard(m_operationLock);
    // After a cancel the steps are not put back; only the outcome turns into a cancel.
    if (m_cancelled)
        m_cancelledWithPending = true;
    else
        m_pending |= steps;
}
