// VE creation as one asynchronous multi-step request: initialise the node,
// check the VE's addresses with the cluster's master node, create the VE,
// apply its configuration, start it and install its application templates;
// when applying the configuration fails, destroy the VE again. Each step
// sends one request through an interface object that a subclass supplies
// for the node, so the same steps serve any way of reaching it.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/clients-ve/KRACreateVPSParametersBase.h"
#include "lib/request/KRARequestComplexHandler.h"

#include <string>

class AllocateResources;
class KRAHWNodeManagement;
class KRANodeGeneric;
class KRAPackageManager;
class KRATEM;
class KRATmpRequestContext;
class KRAVEAction;

// Step value to progress text: the seven creation steps.
extern KRA_EXPORT HashMap<int, const char*>::MapElem Map_CreateVPSState_Array[7];
extern KRA_EXPORT HashMap<int, const char*> CreateVPSState;

class KRA_EXPORT KRACreateVPSHandlerBase : public KRARequestComplexHandler {
public:
    enum Step {
        kInitNode = 1,
        kCheckIP = 2,
        kCreateVE = 4,
        kSetParameters = 8,
        kStartVE = 16,
        kInstallTemplates = 32,
        kDestroyVE = 1024,
    };
    // Codes of the address check's failures.
    static constexpr int kMasterUnreachable = 1024;
    static constexpr int kAddressRefused = 1023;

    // Takes the caller's handler and its log and progress flags out of
    // context, a reference on node and a second handle on the configuration;
    // copies the password. The flag params.created points to becomes false.
    KRACreateVPSHandlerBase(KRATmpRequestContext* context, KRANodeGeneric* node,
                            const KRACreateVPSParametersBase& params);
    ~KRACreateVPSHandlerBase() override;

    // Step outcomes run under the base's operation lock, as start() does.
    // Rewrites the address check's failures (see the codes above) and an
    // unreachable master (312) in any step, then ends or rolls back.
    void handleError(const KRARequestErrorData& error) override;
    // A link lost during the address check is a failure of that step.
    void handleDisconnect() override;
    // Sends the first pending step's request; steps with nothing to send
    // fall through to the next one.
    int nextStep() override;
    // After a failed configuration step: the VE is destroyed and the caller
    // then hears the configuration step's error (or the destroy's).
    bool doRollback(const KRARequestErrorData& error) override;

    // Interface objects on node for one step, owned by the caller.
    virtual KRAHWNodeManagement* getKRAHWNodeManagement(KRANodeGeneric* node) = 0;
    virtual KRAVEAction* getKRAVEAction(KRANodeGeneric* node) = 0;
    virtual KRATEM* getKRATEM(KRANodeGeneric* node) = 0;
    virtual KRAPackageManager* getKRAPackageManager(KRANodeGeneric* node) = 0;

private:
    // Each returns the send's result, or a fall-through marker when the
    // step needs no request.
    int initNode();
    int checkIP();
    int createVE();
    int setParameters();
    int startVE();
    int installTemplates();
    int destroyVE();
    // The step's interface object made asynchronous with this handler and
    // with the caller's log and progress flags.
    template <class Interface>
    Interface* prepared(Interface* object);
    void setCreated(bool value);

    KRANodeGeneric* m_node;
    int* m_veid;
    bool m_useId;
    KRAVEConfig* m_config; // a handle of its own on the caller's record
    bool m_hasPassword;
    std::string m_password; // wiped when the handler goes
    KRAOffsetArray<KRAIPAddress>* m_ips;
    bool* m_created;
    bool m_force;
    bool m_startVE;
    AllocateResources* m_resources; // the address check's request, once made
};
