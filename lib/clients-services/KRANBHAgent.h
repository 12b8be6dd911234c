// The client proxy of the node's network service: every call becomes one
// command to the operator "nbh" on the proxy's node. The service starts,
// stops and restarts as a whole and keeps a list of services, read, set and
// deleted by identifier. The commands carry no VE.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRANBH.h"
#include "lib/request/KRARequestModificator.h"

#include <vector>

class KRAMessageIterator;
class KRANBHService;
class KRANodeGeneric;

class KRA_EXPORT KRANBHAgent : public KRARequestModificatorImpl<KRANBH>, public virtual KRANBH {
public:
    // Writes each service of a list as a new "service" child of the cursor's
    // element: "id" always; unless idOnly, also "protocol" and "external_ip"
    // when not empty, "port" when not 0 and "disabled" as 0 or 1. The cursor
    // ends where it started.
    class KRA_EXPORT SerializeService {
    public:
        SerializeService(KRAMessageIterator* it, bool idOnly) : m_cursor(it), m_idOnly(idOnly) {}
        void operator()(const KRANBHService& service) const;

    private:
        KRAMessageIterator* m_cursor;
        bool m_idOnly;
    };

    explicit KRANBHAgent(KRANodeGeneric* node);
    ~KRANBHAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. A null output is refused with -1 (last error -6) and nothing is
    // sent.
    int start() override;
    int restart() override;
    int stop() override;
    int getStatus(bool* running) override;
    // Asks for the services named in *services (all of them when it is
    // empty), then empties it; the answer's services fill it, so it ends
    // holding exactly those, or what was read before a failure.
    int getServices(std::vector<KRANBHService>* services) override;
    int setServices(const std::vector<KRANBHService>& services) override;
    // Sends only the identifiers.
    int delServices(const std::vector<KRANBHService>& services) override;

    KRANBH* getThis() override { return this; }

private:
    // A command without children, answered with "ok".
    int simple(int command);
    // command with one service per entry.
    int sendServices(int command, const std::vector<KRANBHService>& services, bool idOnly);
};
