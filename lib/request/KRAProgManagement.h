// The management interface of program execution in a VE. Its client proxy
// sends every call to the operator "progm". The operations keep their slot
// order, which is the contract between the client proxies, the local
// implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"

class KRAProgMExecOutput;
class KRAProgMExecParams;

class KRA_EXPORT KRAProgManagement : public virtual KRARequestModificator<KRAProgManagement>,
                                     public KRAFunctional {
public:
    ~KRAProgManagement() override {}

    virtual int exec(int, const KRAProgMExecParams&, KRAProgMExecOutput*) = 0;
};
