/*
 * Builds the stop_monitor command on the agent's request and posts it with endCommand.
 */
#include "lib/clients-monitor/KRAMonitorStopAgent.h"

#include "lib/clients-monitor/internal/MonitorCommands.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

KRAMonitorStopAgent::KRAMonitorStopAgent(KRANodeGeneric* node, const char* target)
    : KRARequestModificatorImpl<KRAMonitorStopAgent>(node, target)
{}

KRAMonitorStopAgent::~KRAMonitorStopAgent()
{}

int KRAMonitorStopAgent::stop(int veid, const std::vector<std::string>* services)
{
    KRAMessageIteratorPtr it(beginCommand("stop_monitor"));
    // When beginCommand yields no iterator, nothing is added, endCommand still runs and its result
    // is returned.
    if (it) {
        kralib_monitor::putVeidUnlessNone(it.get(), veid);
        if (services)
            kralib_monitor::putServices(it.get(), *services);
    }
    return endCommand();
}
