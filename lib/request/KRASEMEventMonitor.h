// The management interface of service events. Its client proxy sends every
// call to the operator "sem_event". The operations keep their slot order,
// which is the contract between the client proxies, the local implementations
// and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRA_EXPORT KRASEMEventMonitor : public virtual KRARequestModificator<KRASEMEventMonitor> {
public:
    ~KRASEMEventMonitor() override {}

    virtual int start(const std::vector<std::string>&, int, int, bool) = 0;
};
