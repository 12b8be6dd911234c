// The management interface of firewall rules. Its client proxy sends every
// call to the operator "fwm". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <vector>

class KRAFWRule;

class KRA_EXPORT KRAFWM : public virtual KRARequestModificator<KRAFWM> {
public:
    ~KRAFWM() override {}

    virtual int get(int, std::vector<KRAFWRule>*) = 0;
    virtual int set(int, const KRAFWRule&) = 0;
    virtual int deleteRule(int, const KRAFWRule*) = 0;
    virtual int is_enabled(int, bool*) = 0;
    virtual int enable(int) = 0;
    virtual int disable(int) = 0;
};
