// The caller's side of a running periodic monitor: the handler base through
// which a monitor's records reach the program, and the two handler bases a
// program derives from to stop a statistics or process monitor
// (KRAMonitorHandler) or a service-event monitor (KRASEMEventMonitorHandler).
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestHandler.h"

#include <string>
#include <vector>

class KRAMonitorComplexBaseHandler;
class KRAMonitorData;
class KRANodeGeneric;

class KRA_EXPORT KRAMonitorBaseHandler : public KRARequestHandler {
public:
    KRAMonitorBaseHandler();
    // Releases the node reference taken at start.
    ~KRAMonitorBaseHandler() override;

    // Holding a new request drops the one held before locally: its main
    // handler is taken away first, so the dropped request calls nobody. A
    // monitor's complex handler that does not go on as the main handler of
    // the new request is released then.
    void setContext(KRARequestContext* context) override;

    // One record of the monitor's kind; it lives only for the call. The
    // result has no effect on the monitor.
    virtual int handleData(const KRAMonitorData& data) = 0;

    void stopped() { m_stopped = true; }
    bool isStopped() const { return m_stopped; }
    // The complex handler of the monitor running now; null before a start
    // and after that monitor ended.
    KRAMonitorComplexBaseHandler* getComplexHandler() const { return m_complex; }
    // Set by the complex handler of a new start: the handler also takes a
    // reference to that monitor's node, on which it builds its stop.
    void setComplexHandler(KRAMonitorComplexBaseHandler* handler);

protected:
    // Sends stop_monitor to the held request's operator on its connection,
    // with outcome as the stop request's handler; veid 0x7fffffff leaves
    // it out, services (may be null) adds one element per name. 0 without
    // sending when no request runs; a request in raw mode has its
    // connection closed instead; else the post result.
    int sendStop(KRARequestHandler* outcome, int veid, const std::vector<std::string>* services);

private:
    bool m_stopped;
    KRAMonitorComplexBaseHandler* m_complex;
    KRANodeGeneric* m_node;
};

// The handler base of statistics and process monitors.
class KRA_EXPORT KRAMonitorHandler : public KRAMonitorBaseHandler {
public:
    // Sends stop_monitor through the monitor's complex handler: a stop
    // answered ok ends with the progress "monitor start", handleOk and
    // handleFinish.
    int stop(int veid);
};

// The handler base of service-event monitors.
class KRA_EXPORT KRASEMEventMonitorHandler : public KRAMonitorBaseHandler {
public:
    // Sends stop_monitor with this handler itself as the stop's handler: it
    // receives a second handleStart, then the stop's outcome (handleOk
    // without a step progress) and handleFinish.
    int stop(const std::vector<std::string>& services, int veid);
};
