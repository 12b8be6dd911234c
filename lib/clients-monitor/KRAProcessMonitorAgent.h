// The client proxy of the process monitor: start sends start_monitor to the
// operator "process_info", and every process table it reports reaches the
// caller's KRAMonitorHandler as a KRAProcessInfoStats.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAMonitorComplexHandler.h"
#include "lib/request/KRAProcessMonitor.h"
#include "lib/request/KRARequestModificator.h"

#include <cstdint>
#include <string>

class KRA_EXPORT KRAProcessMonitorAgent : public KRARequestModificatorImpl<KRAProcessMonitor>,
                                          public virtual KRAProcessMonitor {
public:
    explicit KRAProcessMonitorAgent(KRANodeGeneric* node);
    ~KRAProcessMonitorAgent() override;

    // As the statistics monitors' start; veid is always sent, key unless
    // empty, limit unless -1, descending when true.
    int start(int period, int veid, const std::string& key, int limit, bool descending) override;
    KRAProcessMonitor* getThis() override { return this; }

    int startOp(int period, int veid, const std::string& key, int limit, bool descending);
};

class KRA_EXPORT KRAProcessComplexHandler : public KRAMonitorComplexBaseHandler {
public:
    // key is read only while the start runs.
    KRAProcessComplexHandler(KRATmpRequestContext* options, KRANodeGeneric* node, int period,
                             int veid, const std::string& key, int limit, bool descending);
    int startMonitor() override;

private:
    const std::string& m_key;
    int32_t m_limit;
    bool m_descending;
};
