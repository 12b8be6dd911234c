// The management interface of support checks and reports. Its client proxy
// sends every call to the operator "tbs". The operations keep their slot
// order, which is the contract between the client proxies, the local
// implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>

class KRAProblemReport;
class KRATBSData;

class KRA_EXPORT KRATBS : public virtual KRARequestModificator<KRATBS> {
public:
    ~KRATBS() override {}

    virtual int check(int, int, KRATBSData*) = 0;
    virtual int fix(int, int, const std::string&) = 0;
    virtual int setSupportChannelKey(const std::string&) = 0;
    virtual int getSupportChannelKeyStatus(int*) = 0;
    virtual int problemReport(const KRAProblemReport&, std::string*) = 0;
};
