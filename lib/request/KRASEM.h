// The management interface of system services of a VE. Its client proxy sends
// every call to the operator "sem". The operations keep their slot order,
// which is the contract between the client proxies, the local implementations
// and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAService;

class KRA_EXPORT KRASEM : public virtual KRARequestModificator<KRASEM> {
public:
    ~KRASEM() override {}

    virtual int get(int, const char*, KRAService*) = 0;
    virtual int getList(int, std::vector<KRAService>*, bool, bool, bool, bool) = 0;
    virtual int setLevels(int, const KRAService&) = 0;
    virtual int start(int, const KRAService&) = 0;
    virtual int stop(int, const KRAService&, bool) = 0;
    virtual int restart(int, const KRAService&) = 0;
    virtual int reload(int, const KRAService&) = 0;
    virtual int setStartupType(int, const std::string&, const std::string&) = 0;
};
