// The management interface of VE life cycle and settings. Its client proxy
// sends every call to the operator "vem". The operations keep their slot
// order, which is the contract between the client proxies, the local
// implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"

#include <set>
#include <string>

class IDRangeArray;
class KRAIPAddress;
class KRATemplate;
class KRAVEConfig;
template <class T>
class KRAOffsetArray;

class KRA_EXPORT KRAVEAction : public virtual KRARequestModificator<KRAVEAction>,
                               public KRAFunctional {
public:
    ~KRAVEAction() override {}

    virtual int create(int*, bool, const KRATemplate&, bool, const char*, const char*) = 0;
    virtual int createVPS(int*, bool, const KRAVEConfig&, const char*,
                          KRAOffsetArray<KRAIPAddress>*, bool*, bool, bool) = 0;
    virtual int destroy(int) = 0;
    virtual int start(int) = 0;
    virtual int stop(int) = 0;
    virtual int restart(int) = 0;
    virtual int mount(int) = 0;
    virtual int umount(int) = 0;
    virtual int uncache(int) = 0;
    virtual int repair(int) = 0;
    virtual int stopRepair(int) = 0;
    virtual int clone(int, IDRangeArray*, int, const char*, const char*, bool) = 0;
    virtual int move(int, int*, bool, const char*, const char*) = 0;
    virtual int set(int, const KRAVEConfig&, const char*, bool, const KRAVEConfig*,
                    KRAOffsetArray<KRAIPAddress>*, const char*) = 0;
    virtual int set(int, const std::string&, const std::string&) = 0;
    virtual int set(int, const std::string&, const char*, const std::set<std::string>&,
                    const std::set<std::string>&) = 0;
    virtual int set(int, const std::multiset<std::string>*, const std::multiset<std::string>*, bool,
                    std::multiset<std::string>*) = 0;
};
