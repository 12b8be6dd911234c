// Node initialisation: a multi-step operation whose steps are the init
// states of a hardware node (agent configuration, vocabulary version,
// vocabulary, platform configuration, VE list, VE configurations, alerts,
// one VE's configuration). Each step is claimed on the node: the first
// operation that needs a state sends its request, the others wait for its
// outcome; a state already initialised is skipped. Every step request is
// handled by the operation's context handler, which stores the answer in the
// node and tells the waiting operations.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/request/KRARequestComplexHandler.h"

class KRAHWNodeGeneric;
class KRANodeInitContextHandler;
class KRANodeInitRequestContext;
class KRARequest;
class KRAVECore;
class KRAVECoreList;
class KRATmpRequestContext;

// Step value to progress text, in the order the steps are listed.
extern KRA_EXPORT HashMap<int, const char*>::MapElem Map_HWNodeInitState_Array[9];
extern KRA_EXPORT HashMap<int, const char*> HWNodeInitState;

class KRA_EXPORT KRANodeInitHandler : public KRARequestComplexHandler {
public:
    // The update of one VE's configuration: never marked initialised.
    static constexpr int kVEConfigUpdate = 0x400000;

    // Takes the caller's handler out of options; holds node and gives the
    // caller's handler the operation's context.
    KRANodeInitHandler(KRATmpRequestContext* options, int mask, KRAHWNodeGeneric* node,
                       int infoMask);
    ~KRANodeInitHandler() override;

    // The entry points of the node management client: initialises mask
    // (with ve, only the update of that VE) on request's node, for the
    // handler pending in the calling thread's options.
    static int run(KRARequest* request, int mask, int infoMask, const KRAVECore* ve);

    // Does nothing once detached by a cancellation.
    void handleFinish() override;
    // Adds the agent configuration to the steps, then begins.
    int start() override;
    int nextStep() override;
    bool requireInit(int step) override;
    // Cancels the step's request when no other operation waits for it;
    // otherwise ends this operation at once and leaves the request to the
    // others. Always false.
    bool doCancel(KRARequestHandler* requester) override;
    // Begins the update of ve's configuration.
    int startVEUpdate(const KRAVECore& ve);

private:
    // Prepares and sends the request of the claimed step.
    int sendStep(int step);
    int sendPlatformStep();
    int sendVECacheStep(int step);
    // Gives up the claimed step before its request was sent and reports
    // the error; kErrorReported.
    int failStep(const char* message);

    KRAHWNodeGeneric* m_node;
    bool m_detached;
    KRAVECoreList* m_updateList;
    int m_infoMask;
    KRANodeInitContextHandler* m_context;
    KRANodeInitRequestContext* m_requestContext;
};
