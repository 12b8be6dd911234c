#include "lib/clients-monitor/KRAMonitorComplexHandler.h"

#include "common/AutoDestroy.h"
#include "lib/clients-monitor/KRAMonitorHandler.h"
#include "lib/request/KRAMonitorHooks.h"
#include "lib/request/KRANodeGeneric.h"
#include "lib/request/KRATmpRequestContext.h"

namespace {

HashMap<int, const char*>::MapElem Map_MonitorState_Array[] = {
    {KRAMonitorComplexBaseHandler::kStartStep, "monitor start"},
    {KRAMonitorComplexBaseHandler::kStopStep, "monitor stop"},
};

// The request context learns here which handlers run monitors: exactly the
// complex handlers of this file, whose records go to processData (its
// result is of no use to the context).
bool isMonitorComplexHandler(KRARequestHandler* handler)
{
    return dynamic_cast<KRAMonitorComplexBaseHandler*>(handler) != nullptr;
}

void deliverRecord(KRARequestHandler* handler, const KRAMonitorData& data)
{
    if (KRAMonitorComplexBaseHandler* monitor =
            dynamic_cast<KRAMonitorComplexBaseHandler*>(handler))
        monitor->processData(data);
}

struct MonitorHooksFiller {
    MonitorHooksFiller()
    {
        KRAMonitorHooks::table().isMonitorHandler = isMonitorComplexHandler;
        KRAMonitorHooks::table().processData = deliverRecord;
    }
};

const MonitorHooksFiller fillHooksAtLoad;

KRAMonitorBaseHandler* callerOf(KRARequestHandler* parent)
{
    return dynamic_cast<KRAMonitorBaseHandler*>(parent);
}

} // namespace

HashMap<int, const char*> MonitorState(Map_MonitorState_Array, 2);

KRAMonitorComplexBaseHandler::KRAMonitorComplexBaseHandler(KRATmpRequestContext* options,
                                                           KRANodeGeneric* node, int period,
                                                           int veid)
    : KRARequestComplexHandler(options, kStartStep | kStopStep, &MonitorState), m_node(node),
      m_period(period), m_veid(veid)
{
    if (KRAMonitorBaseHandler* caller = callerOf(parent()))
        caller->setComplexHandler(this);
}

KRAMonitorComplexBaseHandler::~KRAMonitorComplexBaseHandler()
{
    if (m_node)
        m_node->destroy();
}

int KRAMonitorComplexBaseHandler::nextStep()
{
    if (requireInit(kStartStep))
        return startMonitor();
    requireInit(kStopStep);
    userFinish();
    return 0;
}

// Both stay alive through the call: the caller's handler may stop or
// restart its monitor from handleData, which releases this handler.
int KRAMonitorComplexBaseHandler::processData(const KRAMonitorData& data)
{
    KRAMonitorBaseHandler* caller = callerOf(parent());
    if (!caller)
        return 0;
    // The call may release either of them.
    auto_destroy<KRAMonitorComplexBaseHandler> self(this, take_ref);
    auto_destroy<KRAMonitorBaseHandler> held(caller, take_ref);
    return caller->handleData(data);
}
