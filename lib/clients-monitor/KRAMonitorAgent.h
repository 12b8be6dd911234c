// The client proxy of the periodic statistics monitors, one instance per
// live statistics kind T: start sends start_monitor to the operator that
// TAG() of T names, and the monitor's records reach the caller's
// KRAMonitorHandler. The proxy is needed only while start runs.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAMonitorComplexHandler.h"
#include "lib/request/KRAMonitor.h"
#include "lib/request/KRARequestModificator.h"

class KRAHWCPUStats;
class KRAHWNetStats;
class KRAHWDiskStats;
class KRAHWLoadAvgStats;
class KRAHWMemoryStats;
class KRAVECPUStats;
class KRAVENetStats;
class KRAVEDiskQuotaStats;
class KRAVELoadAvgStats;
class KRAUBCStats;
class KRASystemInfoStats;

template <class T>
class KRA_EXPORT KRAMonitorAgent : public KRARequestModificatorImpl<KRAMonitor>,
                                   public virtual KRAMonitor {
public:
    explicit KRAMonitorAgent(KRANodeGeneric* node);
    ~KRAMonitorAgent() override;

    // 0 once start_monitor {period, veid unless 0x7fffffff} was posted; -1
    // when it could not be (the handler was told disconnect and finish) or
    // when the calling thread has no KRAMonitorBaseHandler pending (-6).
    // Only the pending handler is taken from the options.
    int start(int period, int veid) override;
    KRAMonitor* getThis() override { return this; }

    // Sends start_monitor with this object's own pending options.
    int startOp(int period, int veid);
};

// The complex handler of a statistics monitor of kind T.
template <class T>
class KRA_EXPORT KRAMonitorComplexHandler : public KRAMonitorComplexBaseHandler {
public:
    KRAMonitorComplexHandler(KRATmpRequestContext* options, KRANodeGeneric* node, int period,
                             int veid);
    // A temporary proxy sends start_monitor with this handler.
    int startMonitor() override;
};

#define KRA_MONITOR_KIND_INSTANCES(X) \
    X(KRAHWCPUStats)                  \
    X(KRAHWNetStats)                  \
    X(KRAHWDiskStats)                 \
    X(KRAHWLoadAvgStats)              \
    X(KRAHWMemoryStats)               \
    X(KRAVECPUStats)                  \
    X(KRAVENetStats)                  \
    X(KRAVEDiskQuotaStats)            \
    X(KRAVELoadAvgStats)              \
    X(KRAUBCStats)                    \
    X(KRASystemInfoStats)

// The kinds are only declared here, which alone would give these instances
// hidden visibility: the export on each instance keeps their typeinfo and
// vtable visible, so a program may derive from them and cast to them.
#define KRA_MONITOR_EXTERN(T)                            \
    extern template class KRA_EXPORT KRAMonitorAgent<T>; \
    extern template class KRA_EXPORT KRAMonitorComplexHandler<T>;
KRA_MONITOR_KIND_INSTANCES(KRA_MONITOR_EXTERN)
#undef KRA_MONITOR_EXTERN
