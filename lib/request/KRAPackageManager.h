// The management interface of packages of a VE. Its client proxy sends every
// call to the operator "pkgm". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/vptr_vector.h"

class DRAPackage;
class DRAPackageManagerListOptions;
class DRAPackageManagerOptions;
class KRAEzConfig;

class KRA_EXPORT KRAPackageManager : public virtual KRARequestModificator<KRAPackageManager>,
                                     public KRAFunctional {
public:
    ~KRAPackageManager() override {}

    virtual int install(int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
                        const DRAPackageManagerOptions&) = 0;
    virtual int remove(int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
                       const DRAPackageManagerOptions&) = 0;
    virtual int update(int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
                       const DRAPackageManagerOptions&) = 0;
    virtual int list(int, vptr_vector<DRAPackage>*, const DRAPackage*,
                     const DRAPackageManagerListOptions&) = 0;
    virtual int getInfo(int, DRAPackage*) = 0;
    virtual int clean(const vptr_vector<DRAPackage>&) = 0;
    virtual int getConf(KRAEzConfig*) = 0;
    virtual int setConf(const KRAEzConfig&) = 0;
};
