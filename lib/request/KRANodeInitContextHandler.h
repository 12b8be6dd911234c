// The handler of every step request of one node initialisation: it stores
// the step's answer in the node, passes the step's outcome to the handlers
// waiting on the node for the same state, and then to its init handler.
// It is also what the node lists as waiting when the step is another
// operation's: that operation's outcome reaches it through the node.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestHandler.h"

class IDRangeArray;
class KRAConfiguration;
class KRADirectKRConfigPacker;
class KRAHWNodeGeneric;
class KRANodeInitHandler;
class KRAVECacheWriteAgent;
class KRAVECoreList;
class KRAVOCAgent;

class KRA_EXPORT KRANodeInitContextHandler : public KRARequestHandler {
public:
    // Holds a reference on both.
    KRANodeInitContextHandler(KRANodeInitHandler* initHandler, KRAHWNodeGeneric* node);
    ~KRANodeInitContextHandler() override;

    // One step request ended: the finish of the step whose finish is due.
    void handleFinish() override;
    // Stores the answer of an owned step, then tells the init handler.
    void handleOk() override;
    void handleError(const KRARequestErrorData& error) override;
    void handleBroken() override;
    void handleTimeout() override;
    void handleDisconnect() override;
    void handleCancel() override;

    // Tells the waiting handlers (when step is owned) and the init handler.
    void handleEvent(void (KRARequestHandler::*event)(), int step, bool owned);
    // Makes step current; owned: this operation sends its request. Holds a
    // reference until that step's finish.
    void setStep(int step, bool owned);
    // Undoes setStep for an owned step whose request was never sent: the
    // waiting handlers get error and finish.
    void abandonStep(const KRARequestErrorData& error);
    // A new reference to the init handler, or null once it was reset.
    KRANodeInitHandler* getCopyInitHandler();
    // Forgets the init handler (and drops the reference on it).
    void resetInitHandler();
    // Drops the link to the init handler once its operation is over and no
    // step request still owes a finish.
    void releaseInitHandlerIfOver();

    int step() const { return m_step; }
    bool owned() const { return m_owned; }

private:
    friend class KRANodeInitHandler;

    // Stores the answer of the owned step; 0, or -1 with the error text.
    int store(const char** failure);
    int storeVECache(int step, const char** failure);
    void dropAnswers();
    void releaseWriter();

    KRAVOCAgent* m_vocabulary;
    KRAConfiguration* m_configuration;
    KRADirectKRConfigPacker* m_packer;
    KRAVECacheWriteAgent* m_veCacheWriter;
    IDRangeArray* m_ids;
    KRAVECoreList* m_veList;
    KRANodeInitHandler* m_initHandler;
    KRAHWNodeGeneric* m_node;
    bool m_owned;
    bool m_finishOwned;
    int m_step;
    int m_finishStep;
    int m_inFlight;     // step references not yet released by a finish
    bool m_outcomeSeen; // the current step had its outcome
};
