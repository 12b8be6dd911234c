/*
 * Starts the service-event monitor. start passes a builder to startMonitorRequest, which creates a
 * KRASEMEventComplexHandler from the pending options. That handler's startMonitor makes a fresh
 * agent on the monitor node and sends start_monitor through startOp. The answer is parsed as
 * KRASEMEventParser records.
 */
#include "lib/clients-monitor/KRASEMEventMonitorAgent.h"

#include "lib/clients-monitor/KRAMonitorParsers.h"
#include "lib/clients-monitor/internal/MonitorCommands.h"

KRASEMEventMonitorAgent::KRASEMEventMonitorAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRASEMEventMonitor>(node, "sem_event")
{}

KRASEMEventMonitorAgent::~KRASEMEventMonitorAgent()
{}

int KRASEMEventMonitorAgent::start(const std::vector<std::string>& services, int period, int veid,
                                   bool rotation)
{
    // The lambda captures services by reference and the handler keeps only a reference to it. This
    // works because startMonitorRequest calls the handler's start within this call, while the
    // caller's vector still exists.
    return kralib_monitor::startMonitorRequest(
        *this, [&](KRATmpRequestContext* options, KRANodeGeneric* node) {
            return new KRASEMEventComplexHandler(options, node, services, period, veid, rotation);
        });
}

int KRASEMEventMonitorAgent::startOp(const std::vector<std::string>& services, int period, int veid,
                                     bool rotation)
{
    // When beginCommand yields no iterator, nothing is written. endCommandWithAnswer still runs
    // with the parser.
    KRAMessageIteratorPtr it(beginCommand("start_monitor"));
    if (it) {
        it->putValue(period, "period");
        kralib_monitor::putServices(it.get(), services);
        kralib_monitor::putVeidUnlessNone(it.get(), veid);
        // Rotation goes out as an empty marker child and is left out entirely when false.
        if (rotation)
            kralib_monitor::putMarker(it.get(), "rotation");
    }
    return endCommandWithAnswer(new KRAMonitorDataParser<KRASEMEventParser>);
}

KRASEMEventComplexHandler::KRASEMEventComplexHandler(KRATmpRequestContext* options,
                                                     KRANodeGeneric* node,
                                                     const std::vector<std::string>& services,
                                                     int period, int veid, bool rotation)
    : KRAMonitorComplexBaseHandler(options, node, period, veid), m_services(services),
      m_rotation(rotation)
{}

int KRASEMEventComplexHandler::startMonitor()
{
    // Period and veid come from the base handler. async is set with this handler before startOp
    // sends the command.
    KRASEMEventMonitorAgent agent(monitorNode());
    agent.async(this, nullptr);
    return agent.startOp(m_services, period(), veid(), m_rotation);
}
