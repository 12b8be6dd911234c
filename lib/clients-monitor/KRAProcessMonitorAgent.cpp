/*
 * Starts the process monitor in two stages. start passes a factory to startMonitorRequest, which
 * builds a KRAProcessComplexHandler from the pending context. When that handler's startMonitor
 * runs, it opens a temporary agent on the monitor node, makes it asynchronous on the handler and
 * sends start_monitor, whose reports are parsed as process tables.
 */
#include "lib/clients-monitor/KRAProcessMonitorAgent.h"

#include "lib/clients-monitor/KRAMonitorParsers.h"
#include "lib/clients-monitor/internal/MonitorCommands.h"

KRAProcessMonitorAgent::KRAProcessMonitorAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAProcessMonitor>(node, "process_info")
{}

KRAProcessMonitorAgent::~KRAProcessMonitorAgent()
{}

int KRAProcessMonitorAgent::start(int period, int veid, const std::string& key, int limit,
                                  bool descending)
{
    // The factory captures the arguments by reference, and the handler it builds keeps key as a
    // reference too.
    return kralib_monitor::startMonitorRequest(*this, [&](KRATmpRequestContext* options,
                                                      KRANodeGeneric* node) {
        return new KRAProcessComplexHandler(options, node, period, veid, key, limit, descending);
    });
}

int KRAProcessMonitorAgent::startOp(int period, int veid, const std::string& key, int limit,
                                    bool descending)
{
    KRAMessageIteratorPtr it(beginCommand("start_monitor"));
    if (it) {
        it->putValue(period, "period");
        // Unlike in ps_info, veid is written here exactly as given, even when it names no VE.
        it->putValue(veid, "veid");
        kralib_monitor::putProcessOrder(it.get(), key, limit, descending);
    }
    return endCommandWithAnswer(new KRAMonitorDataParser<KRAProcessInfoStatsParser>);
}

KRAProcessComplexHandler::KRAProcessComplexHandler(KRATmpRequestContext* options,
                                                   KRANodeGeneric* node, int period, int veid,
                                                   const std::string& key, int limit,
                                                   bool descending)
    : KRAMonitorComplexBaseHandler(options, node, period, veid), m_key(key), m_limit(limit),
      m_descending(descending)
{}

int KRAProcessComplexHandler::startMonitor()
{
    KRAProcessMonitorAgent agent(monitorNode());
    // Replies to the command go to this handler, while agent itself is a local object that ends
    // with this call.
    agent.async(this, nullptr);
    return agent.startOp(period(), veid(), m_key, m_limit, m_descending);
}
