// The management interface of processes. Its client proxy sends every call to
// the operator "proc". The operations keep their slot order, which is the
// contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAProcessInfo;
class KRASystemStats;

class KRA_EXPORT KRAProc : public virtual KRARequestModificator<KRAProc> {
public:
    ~KRAProc() override {}

    virtual int ps_info(KRAProcessInfo*, int, const std::string&, int, bool) = 0;
    virtual int sys_info(KRASystemStats*, int) = 0;
    virtual int kill(const std::vector<int>&, int, int) = 0;
};
