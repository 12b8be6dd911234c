// The client proxy of the service-event monitor: start sends start_monitor
// to the operator "sem_event", and every event report reaches the caller's
// KRASEMEventMonitorHandler as a KRASEMEvent.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAMonitorComplexHandler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASEMEventMonitor.h"

#include <string>
#include <vector>

class KRA_EXPORT KRASEMEventMonitorAgent : public KRARequestModificatorImpl<KRASEMEventMonitor>,
                                           public virtual KRASEMEventMonitor {
public:
    explicit KRASEMEventMonitorAgent(KRANodeGeneric* node);
    ~KRASEMEventMonitorAgent() override;

    // As the statistics monitors' start: period, one service per name in
    // order (a name given twice is sent twice), veid unless 0x7fffffff,
    // rotation when true.
    int start(const std::vector<std::string>& services, int period, int veid,
              bool rotation) override;
    KRASEMEventMonitor* getThis() override { return this; }

    int startOp(const std::vector<std::string>& services, int period, int veid, bool rotation);
};

class KRA_EXPORT KRASEMEventComplexHandler : public KRAMonitorComplexBaseHandler {
public:
    // services are read only while the start runs.
    KRASEMEventComplexHandler(KRATmpRequestContext* options, KRANodeGeneric* node,
                              const std::vector<std::string>& services, int period, int veid,
                              bool rotation);
    int startMonitor() override;

private:
    const std::vector<std::string>& m_services;
    bool m_rotation;
};
