// The management interface of snapshots. Its client proxy sends every call to
// the operator "snapshotm". The operations keep their slot order, which is the
// contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAFunctional.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/vptr_vector.h"

#include <string>
#include <vector>

class DRAPackage;
class DRASnapshotInfo;

class KRA_EXPORT KRASnapshot : public virtual KRARequestModificator<KRASnapshot>,
                               public KRAFunctional {
public:
    ~KRASnapshot() override {}

    virtual int list(std::vector<DRASnapshotInfo>*) = 0;
    virtual int create(const vptr_vector<DRAPackage>&, std::vector<DRASnapshotInfo>*) = 0;
    virtual int remove(const std::vector<std::string>&) = 0;
    virtual int update(const std::vector<std::string>&) = 0;
};
