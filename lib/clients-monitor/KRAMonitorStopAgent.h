// The sender of stop_monitor: it ends a running monitor at its operator. It
// is its own option interface, so the options chain into stop.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRANodeGeneric;

class KRA_EXPORT KRAMonitorStopAgent : public KRARequestModificatorImpl<KRAMonitorStopAgent> {
public:
    // target is the monitor's operator; stored, not copied.
    KRAMonitorStopAgent(KRANodeGeneric* node, const char* target);
    ~KRAMonitorStopAgent() override;

    KRAMonitorStopAgent* getThis() override { return this; }

    // stop_monitor {veid unless 0x7fffffff, one service per name of
    // services in order when given}; the answer must hold ok.
    int stop(int veid, const std::vector<std::string>* services);
};
