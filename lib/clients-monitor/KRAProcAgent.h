// The client proxy of process information: every call becomes one command
// to the operator "proc" on the proxy's node (process tables, the system
// summary, signals). Programs construct it themselves and own it.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAProc.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRA_EXPORT KRAProcAgent : public KRARequestModificatorImpl<KRAProc>, public virtual KRAProc {
public:
    explicit KRAProcAgent(KRANodeGeneric* node);
    ~KRAProcAgent() override;

    // For each call veid 2147483647 names no VE. A null record is refused
    // with -1 (last error -6) and nothing is sent; the record must outlive an asynchronous
    // request. A reply without ps_info or system leaves it untouched.
    int ps_info(KRAProcessInfo* out, int veid, const std::string& key, int limit,
                bool descending) override;
    int sys_info(KRASystemStats* out, int veid) override;
    // One pid per entry in order, then signal; the answer must hold ok.
    int kill(const std::vector<int>& pids, int signal, int veid) override;

    KRAProc* getThis() override { return this; }
};
