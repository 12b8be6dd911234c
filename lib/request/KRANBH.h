// The management interface of network services. Its client proxy sends every
// call to the operator "nbh". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <vector>

class KRANBHService;

class KRA_EXPORT KRANBH : public virtual KRARequestModificator<KRANBH> {
public:
    ~KRANBH() override {}

    virtual int start() = 0;
    virtual int restart() = 0;
    virtual int stop() = 0;
    virtual int getStatus(bool*) = 0;
    virtual int getServices(std::vector<KRANBHService>*) = 0;
    virtual int setServices(const std::vector<KRANBHService>&) = 0;
    virtual int delServices(const std::vector<KRANBHService>&) = 0;
};
