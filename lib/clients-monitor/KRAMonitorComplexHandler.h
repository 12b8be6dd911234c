// The multi-step handler of one running periodic monitor: step 2 sends the
// monitor's start_monitor and keeps that request open, every data record of
// it goes to the caller's handler, and the answer of a stop_monitor sent
// through this handler takes step 4 and ends the monitor. The kinds supply
// startMonitor(), which sends their own start command.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/request/KRARequestComplexHandler.h"

#include <cstdint>

class KRAMonitorBaseHandler;
class KRAMonitorData;
class KRANodeGeneric;
class KRATmpRequestContext;

// The monitor steps and their names: 2 "monitor start", 4 "monitor stop".
KRA_EXPORT extern HashMap<int, const char*> MonitorState;

class KRA_EXPORT KRAMonitorComplexBaseHandler : public KRARequestComplexHandler {
public:
    static constexpr int kStartStep = 2;
    static constexpr int kStopStep = 4;

    // Takes the pending handler out of options as the caller's handler
    // (which must be a KRAMonitorBaseHandler) and tells it about this
    // handler; node is a reference taken over.
    KRAMonitorComplexBaseHandler(KRATmpRequestContext* options, KRANodeGeneric* node, int period,
                                 int veid);
    ~KRAMonitorComplexBaseHandler() override;

    // Step 2 sends start_monitor; afterwards step 4 ends the monitor.
    int nextStep() override;
    // Sends the kind's start_monitor with this handler as its handler.
    virtual int startMonitor() = 0;

    // Hands one record to the caller's handler; its result.
    int processData(const KRAMonitorData& data);

    // The node the monitor runs on (no reference passes).
    KRANodeGeneric* monitorNode() const { return m_node; }

protected:
    int period() const { return m_period; }
    int veid() const { return m_veid; }

private:
    KRANodeGeneric* m_node;
    int32_t m_period;
    int32_t m_veid;
};
