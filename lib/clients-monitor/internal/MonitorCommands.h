// The pieces of the monitor and process commands that several of them
// write, and the one way every monitor proxy starts its monitor.
#pragma once

#include "lib/clients-monitor/KRAMonitorComplexHandler.h"
#include "lib/clients-monitor/KRAMonitorHandler.h"
#include "lib/request/KRANodeGeneric.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <string>
#include <vector>

namespace kralib_monitor {

// The VE identifier that names no VE.
constexpr int kNoVeid = 0x7fffffff;

// An empty child element: present means yes.
inline void putMarker(KRAMessageIterator* it, const char* name)
{
    if (it->newChild(name, "") == 0)
        it->seekUp();
}

inline void putVeidUnlessNone(KRAMessageIterator* it, int veid)
{
    if (veid != kNoVeid)
        it->putValue(veid, "veid");
}

// A new child holding value, beside any of the same name (putValue by
// name would overwrite the first one).
template <class V>
void appendValue(KRAMessageIterator* it, const char* name, const V& value)
{
    if (it->newChild(name, "") != 0)
        return;
    it->putValue(value, std::string());
    it->seekUp();
}

// One "service" per name, in order; the names travel as data.
inline void putServices(KRAMessageIterator* it, const std::vector<std::string>& services)
{
    for (const std::string& name : services)
        appendValue(it, "service", name);
}

// The ordering of a process table: key unless empty, limit unless -1,
// descending when true.
inline void putProcessOrder(KRAMessageIterator* it, const std::string& key, int limit,
                            bool descending)
{
    if (!key.empty())
        it->putValue(key, std::string("key"));
    if (limit != -1)
        it->putValue(limit, "limit");
    if (descending)
        putMarker(it, "descending");
}

// Starts a monitor from proxy: refused with the invalid-parameters result
// unless the calling thread's pending handler is a monitor handler;
// otherwise make (pending options, a new node reference) builds the complex
// handler, which takes the handler out of the options. The caller's other
// options are dropped: a monitor runs with a fresh request's defaults.
template <class Make>
int startMonitorRequest(KRARequest& proxy, Make make)
{
    KRATmpRequestContext* pending = proxy.getTmpRequestContext();
    if (!pending || !dynamic_cast<KRAMonitorBaseHandler*>(pending->handler)) {
        proxy.setInvalidParamsErr();
        return -1;
    }
    std::unique_ptr<KRATmpRequestContext> options(proxy.removeTmpRequestContext());
    KRANodeGeneric* node = proxy.node() ? proxy.node()->copy() : nullptr;
    KRAMonitorComplexBaseHandler* handler = make(options.get(), node);
    options.reset();
    return handler->start();
}

} // namespace kralib_monitor
