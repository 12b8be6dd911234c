/*
 * Defines the per-kind monitor proxy and complex handler once and instantiates both for each kind
 * listed in KRA_MONITOR_KIND_INSTANCES. start hands a factory to startMonitorRequest, and that
 * factory builds the complex handler. The handler's startMonitor then makes a short-lived proxy
 * bound to itself, which sends start_monitor with the kind's record parser.
 */
#include "lib/clients-monitor/KRAMonitorAgent.h"

#include "lib/clients-monitor/KRAMonitorParsers.h"
#include "lib/clients-monitor/internal/MonitorCommands.h"

namespace {

// The record parser that reads the data packets of kind T.
template <class T>
struct ParserOf;

// Maps each kind T to the parser class named T with Parser appended, for example KRAHWCPUStats to
// KRAHWCPUStatsParser.
#define KRA_MONITOR_PARSER(T)   \
    template <>                 \
    struct ParserOf<T> {        \
        typedef T##Parser type; \
    };
KRA_MONITOR_KIND_INSTANCES(KRA_MONITOR_PARSER)
#undef KRA_MONITOR_PARSER

} // namespace

template <class T>
KRAMonitorAgent<T>::KRAMonitorAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAMonitor>(node, T::TAG().first)
{}

template <class T>
KRAMonitorAgent<T>::~KRAMonitorAgent()
{}

template <class T>
int KRAMonitorAgent<T>::start(int period, int veid)
{
    return kralib_monitor::startMonitorRequest(
        *this, [period, veid](KRATmpRequestContext* options, KRANodeGeneric* node) {
            return new KRAMonitorComplexHandler<T>(options, node, period, veid);
        });
}

template <class T>
int KRAMonitorAgent<T>::startOp(int period, int veid)
{
    KRAMessageIteratorPtr it(beginCommand("start_monitor"));
    if (it) {
        it->putValue(period, "period");
        kralib_monitor::putVeidUnlessNone(it.get(), veid);
    }
    // The answer parser stays on the open request and turns each data packet into a record of T's
    // kind.
    return endCommandWithAnswer(new KRAMonitorDataParser<typename ParserOf<T>::type>);
}

template <class T>
KRAMonitorComplexHandler<T>::KRAMonitorComplexHandler(KRATmpRequestContext* options,
                                                      KRANodeGeneric* node, int period, int veid)
    : KRAMonitorComplexBaseHandler(options, node, period, veid)
{}

template <class T>
int KRAMonitorComplexHandler<T>::startMonitor()
{
    KRAMonitorAgent<T> agent(monitorNode());
    // async makes this handler the handler of the proxy's request before startOp sends it.
    agent.async(this, nullptr);
    return agent.startOp(period(), veid());
}

#define KRA_MONITOR_INSTANTIATE(T)     \
    template class KRAMonitorAgent<T>; \
    template class KRAMonitorComplexHandler<T>;
KRA_MONITOR_KIND_INSTANCES(KRA_MONITOR_INSTANTIATE)
#undef KRA_MONITOR_INSTANTIATE
