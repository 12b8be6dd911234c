// The management interface of periodic statistics of one kind. Its client
// proxy is a template on the statistics kind and sends to one operator per
// statistics kind ("hw_cpu", "hw_net", "hw_disk", "hw_load_avg", "hw_memory",
// "ve_cpu", "ve_net", "ve_quota", "ve_load_avg", "ubcs" or "system_info"). The
// operations keep their slot order, which is the contract between the client
// proxies, the local implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

class KRA_EXPORT KRAMonitor : public virtual KRARequestModificator<KRAMonitor> {
public:
    ~KRAMonitor() override {}

    virtual int start(int, int) = 0;
};
