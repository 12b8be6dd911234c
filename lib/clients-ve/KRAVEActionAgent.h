// The client proxy of VE life cycle and settings: every call becomes one
// command to the operator "vem" on the proxy's node. Programs construct it
// themselves (the functionality registry has no VE action area) and own it.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRAVEActionAgentParse.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAVEAction.h"

#include <set>
#include <string>

class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRAVEActionAgent : public KRARequestModificatorImpl<KRAVEAction>,
                                    public KRAVEActionAgentParse,
                                    public virtual KRAVEAction {
public:
    explicit KRAVEActionAgent(KRANodeGeneric* node);
    ~KRAVEActionAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. A null identifier pointer or VE set that the call needs is
    // refused with -6 and nothing is sent.
    int create(int* veid, bool useId, const KRATemplate& osTemplate, bool force,
               const char* vePrivate, const char* veRoot) override;
    // Creates, configures, starts and equips a VE in one asynchronous
    // multi-step request (see KRACreateVPSHandlerBase); needs a pending
    // handler (else -6, nothing sent). The result of the first step: 0 once
    // sent, -65535 when it failed at once (the caller's handler heard why).
    // The password is copied; veid, ips and created must live until the
    // handler's finish.
    int createVPS(int* veid, bool useId, const KRAVEConfig& config, const char* password,
                  KRAOffsetArray<KRAIPAddress>* ips, bool* created, bool force,
                  bool startVE) override;
    int destroy(int veid) override;
    int start(int veid) override;
    int stop(int veid) override;
    int restart(int veid) override;
    int mount(int veid) override;
    int umount(int veid) override;
    int uncache(int veid) override;
    int repair(int veid) override;
    int stopRepair(int veid) override;
    // automatic > 0: that many clones whose ids the operator chooses, added
    // to veids; otherwise veids are the ids to clone to.
    int clone(int srcVeid, IDRangeArray* veids, int automatic, const char* newPrivate,
              const char* newRoot, bool fast) override;
    int move(int oldVeid, int* newVeid, bool useId, const char* newPrivate,
             const char* newRoot) override;
    // The VE's configuration, the address changes against oldConfig (may
    // be null) and the root password (may be null; it travels in Base64).
    // After a readable reply the configuration is stored in the node's
    // client VE cache.
    int set(int veid, const KRAVEConfig& config, const char* password, bool force,
            const KRAVEConfig* oldConfig, KRAOffsetArray<KRAIPAddress>* ips,
            const char* setMode) override;
    // One user's password (Base64 in the packet).
    int set(int veid, const std::string& user, const std::string& password) override;
    // Applies the named configuration, restricted to parameters and
    // categories when any are given.
    int set(int veid, const std::string& name, const char* setMode,
            const std::set<std::string>& parameters,
            const std::set<std::string>& categories) override;
    // Adds and deletes address texts; result (may be null) receives the
    // addresses the reply reports.
    int set(int veid, const std::multiset<std::string>* add, const std::multiset<std::string>* del,
            bool force, std::multiset<std::string>* result) override;

    KRAVEAction* getThis() override { return this; }

    // The one writer of the nine lifecycle commands: command{veid}.
    int operateVE(int veid, const char* command);

    // A configuration under a new child id of the cursor's element (id 0:
    // directly under it); 0, or -1 when the cursor fails.
    static int serializeVEConfig(const KRAVEConfig& config, KRAMessageIterator* cursor, int id);
    // The configuration in the first child id (id 0: the element itself);
    // -1 when there is none or the reader fails.
    static int deserializeVEConfig(KRAMessageIterator* cursor, KRAVEConfig* config, int id);
};
