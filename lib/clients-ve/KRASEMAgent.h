// The client proxy of the service manager: every call becomes one command
// to the operator "sem" on the proxy's node. Programs construct it
// themselves (the functionality registry has no service manager area) and
// own it.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASEM.h"

#include <string>
#include <vector>

class KRANodeGeneric;

class KRA_EXPORT KRASEMAgent : public KRARequestModificatorImpl<KRASEM>, public virtual KRASEM {
public:
    explicit KRASEMAgent(KRANodeGeneric* node);
    ~KRASEMAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. A null result pointer is refused with -6 and nothing is sent.
    int get(int veid, const char* name, KRAService* service) override;
    int getList(int veid, std::vector<KRAService>* services, bool state, bool level,
                bool description, bool dependencies) override;
    int setLevels(int veid, const KRAService& service) override;
    int start(int veid, const KRAService& service) override;
    int stop(int veid, const KRAService& service, bool force) override;
    int restart(int veid, const KRAService& service) override;
    int reload(int veid, const KRAService& service) override;
    int setStartupType(int veid, const std::string& name, const std::string& startupType) override;

    KRASEM* getThis() override { return this; }

    // The one writer of start, stop, restart and reload: veid, then
    // "service" with the name (and "xinetd" when set), then "force" beside
    // it when force is true.
    int operate(int veid, const KRAService& service, const char* command, bool force);
};
