// The management interface of process information events. Its client proxy
// sends every call to the operator "process_info". The operations keep their
// slot order, which is the contract between the client proxies, the local
// implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRA_EXPORT KRAProcessMonitor : public virtual KRARequestModificator<KRAProcessMonitor> {
public:
    ~KRAProcessMonitor() override {}

    virtual int start(int, int, const std::string&, int, bool) = 0;
};
