// The base of an operator that asks others for work while it serves a
// request: its agent pipe carries requests of the client library out over
// the operator's own link to the director, and a command may answer later
// instead of on return (asyncCommand), usually through a
// KRAAgentRequestHandler.
#pragma once

#include "common/Compiler.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <string>

class KRAAccesser;
class KRAAgentPipe;
class KRAMessage;

class KRA_EXPORT KRAOperatorAsync : public KRAOperatorFunctional {
public:
    KRAOperatorAsync();
    explicit KRAOperatorAsync(const std::string& id);
    // Releases the agent pipe's reference of the operator.
    ~KRAOperatorAsync() override;

    // Makes the agent pipe; the runtime calls it when the process starts.
    void init() override;
    // Everything the director sends goes through the agent pipe, which
    // sorts replies, exclusive links and the operator's own requests.
    void handleIncoming(KRAMessage* message, KRAAccesser* accesser) override;

    // The running command answers later: its reply is not posted on return.
    void asyncCommand() { setState(1); }

    // No reference taken; null before init().
    KRAAgentPipe* getAgentPipe() const { return m_agentPipe; }

private:
    KRAAgentPipe* m_agentPipe = nullptr;
};
