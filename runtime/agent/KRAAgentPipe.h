// The pipe of an operator process whose far end is its own link to the
// director: the client library posts requests into it as into any pipe,
// and what the director sends back is sorted among waiting requests,
// exclusive links to other nodes and the operator's own command processing.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAPipe.h"

#include <map>
#include <set>
#include <string>

class KRAExclusivePipe;
class KRAMessage;
class KRAOperatorAsync;

class KRA_EXPORT KRAAgentPipe : public KRAPipe {
public:
    explicit KRAAgentPipe(KRAOperatorAsync* op);
    ~KRAAgentPipe() override;

    // The link lives as long as the process: nothing to close.
    void forceClose() override;
    // Unclaimed: a connect answer of an exclusive pipe, else the operator's
    // requests, pushed configuration and director notices go to process();
    // anything else (a stray reply) is dropped.
    void defaultHandler(KRAMessage* message) override;
    // Flushes the out queue at once.
    void notifyWriteReady() override;
    // Sends message now, past the queue, as a sub-request of the process;
    // the message is the callee's. 0.
    virtual int send(KRAMessage* message);

    // Entry of every message the director sends to the operator.
    void handleIncoming(KRAMessage* message);

    KRAOperatorAsync* getOperator() const { return m_operator; }

    // Bookkeeping of the exclusive pipes on this link; no references kept.
    void addPending(const std::string& connectID, KRAExclusivePipe* pipe);
    // The pipe gives up waiting: an answer that still comes is dropped, and
    // when it names an accesser that accesser is closed at once.
    void abandonPending(const std::string& connectID);
    void removeConnected(const std::string& connectionID);
    // Whether the director's answer for connectID is still awaited.
    bool isPending(const std::string& connectID) const;

protected:
    // Sends message with the given type bits as the operator's.
    void sendAs(KRAMessage* message, int typeBits);
    // A "close" system command for the accesser named id.
    void sendClose(const std::string& id);

private:
    void answerConnect(KRAMessage* message, const std::string& connectID);
    bool reachesProcess(KRAMessage* message);

    KRAOperatorAsync* m_operator;
    std::map<std::string, KRAExclusivePipe*> m_connected;
    std::map<std::string, KRAExclusivePipe*> m_pending;
    // Connects whose pipe went away before the answer.
    std::set<std::string> m_abandoned;
};
