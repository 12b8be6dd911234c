// A multi-step operation: several requests in a row, each sent with this
// handler (or a helper of the subclass) as its handler, so that every reply
// advances the operation. The caller sees one asynchronous operation on its
// own handler: one start, one progress report per finished step named after
// the step, exactly one outcome and then finish. A subclass supplies
// nextStep(), which sends the request of the next pending step.
//
// The operation runs on the caller's thread while start() sends its first
// step and on the loop thread as step answers arrive; one lock serialises
// them, so an answer that comes before start() returned waits for it and
// the outcome is decided once.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/request/KRARequestHandler.h"

#include <mutex>
#include <string>

class KRATmpRequestContext;

class KRA_EXPORT KRARequestComplexHandler : public KRARequestHandler {
public:
    // nextStep() result: the operation already reported its error.
    static constexpr int kErrorReported = -65535;

    // Takes the caller's handler out of options (it must be there) and
    // copies their log and progress flags. pending: the mask of steps to run;
    // names: step value to display name, not owned, may be null.
    KRARequestComplexHandler(KRATmpRequestContext* options, int pending,
                             HashMap<int, const char*>* names);
    ~KRARequestComplexHandler() override;

    // Forwarded to the caller's handler.
    void handleProgress(const KRARequestProgressData& data) override;
    void handleStart() override;
    // Once the operation finished, the last step request that still owes a
    // finish tells the caller and releases this handler.
    void handleFinish() override;
    void handleOk() override;
    void handleError(const KRARequestErrorData& error) override;
    void handleBroken() override;
    void handleTimeout() override;
    void handleDisconnect() override;
    void handleCancel() override;
    KRAConnection* getConnection() override;
    // The caller's handler holds the context of the step last sent.
    void setContext(KRARequestContext* context) override;

    // Begins the operation; what nextStep() returned.
    virtual int start();
    // Sends the request of the next pending step (0), or ends the operation
    // (userFinish(), 0), or reports an error (kErrorReported), or returns a
    // failed send's result.
    virtual int nextStep() = 0;
    virtual bool isUserFinish();
    virtual bool userFinish();
    // Asked once, for the first error: true when rollback steps started.
    // The base keeps the error and declines.
    virtual bool doRollback(const KRARequestErrorData& error);
    // Takes step when it is pending and makes it the current one.
    virtual bool requireInit(int step);
    // Stops the operation after the step in flight; false when it was
    // already cancelled or is finished.
    virtual bool doCancel(KRARequestHandler* requester);

    // Tells the caller {code, message} and ends the operation; kErrorReported.
    int reportError(int code, const std::string& message);
    // Puts steps back; after a cancellation the outcome becomes a cancel.
    void setStepBack(int steps);

protected:
    KRARequestHandler* parent() const { return m_parent; }
    bool logOption() const { return m_log; }
    bool progressOption() const { return m_progress; }
    int pendingSteps() const { return m_pending; }
    int currentStep() const { return m_current; }
    bool isRollingBack() const { return m_rollingBack; }
    bool isCancelled() const { return m_cancelled; }
    // Tells the caller finish and releases this handler at once, also from
    // inside a step callback: for an operation that its step requests no
    // longer call (one detached from them).
    void finishDetached();
    // The lock every step event, start() and doCancel() run under; a
    // subclass takes it for its own entry points. Taken before any lock the
    // steps take.
    std::recursive_mutex& operationLock() { return m_operationLock; }

private:
    // The progress report naming the step that just finished.
    void reportStep();
    // The outcome once nextStep() finished the operation from handleOk.
    void deliverOutcome();
    // True the first time: the caller is told one outcome only.
    bool claimOutcome();

    KRARequestHandler* m_parent;
    bool m_log;
    bool m_progress;
    int m_pending;
    int m_current;
    bool m_finished;
    HashMap<int, const char*>* m_names;
    KRARequestErrorData m_rollbackError;
    bool m_rollingBack;
    bool m_cancelled;
    bool m_cancelledWithPending;
    // Step callbacks running now: the step request of each still owes a finish.
    int m_inStep;
    bool m_released;
    bool m_outcomeGiven;
    std::recursive_mutex m_operationLock;
};
