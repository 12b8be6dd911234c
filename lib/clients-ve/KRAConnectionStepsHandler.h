// A multi-step operation that runs some of its steps over a node-to-node
// connection its director opened in an earlier step: when one of those
// steps fails, the connection is closed before the caller hears the
// failure, whatever the close gave. The migration and the two-node restore
// are made this way; each subclass names its close step and which steps
// run over the connection.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/request/KRARequestComplexHandler.h"
#include "lib/request/KRARequestErrorData.h"

#include <string>

class KRATmpRequestContext;

class KRA_EXPORT KRAConnectionStepsHandler : public KRARequestComplexHandler {
public:
    // overConnection: the steps that run over the opened connection;
    // closeStep: the step that closes it; the steps are the single bits from
    // 2 to lastStep.
    KRAConnectionStepsHandler(KRATmpRequestContext* context, int pending,
                              HashMap<int, const char*>* names, int overConnection, int closeStep,
                              int lastStep);
    ~KRAConnectionStepsHandler() override;

    // Step outcomes run under the base's operation lock. A failure of a
    // step that ran over the opened connection closes it first.
    void handleError(const KRARequestErrorData& error) override;
    void handleBroken() override;
    void handleTimeout() override;
    void handleDisconnect() override;
    bool doRollback(const KRARequestErrorData& error) override;

protected:
    // Filled by the step that opens the connection; empty while none is open.
    std::string& connectionId() { return m_connectionId; }

private:
    // True while a failure of the current step leaves the connection open.
    bool connectionLeftOpen();
    // True when a failure must reach handleError: a close is due or runs.
    bool failsAsError();

    int m_overConnection;
    int m_closeStep;
    int m_lastStep;
    std::string m_connectionId;
    // The failure the caller hears once the connection was closed.
    KRARequestErrorData m_failure;
};
