// The management interface of operations history. Its client proxy sends every
// call to the operator "dbm". The operations keep their slot order, which is
// the contract between the client proxies, the local implementations and every
// program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <vector>

class KRAOpsGetOptions;
class KRAOpsUpdateHandler;
struct KRARequestProgressData;

class KRA_EXPORT KRAOperations : public virtual KRARequestModificator<KRAOperations> {
public:
    ~KRAOperations() override {}

    virtual int getOps(const KRAOpsGetOptions&, std::vector<KRARequestProgressData>*) = 0;
    virtual int subscribe(KRAOpsUpdateHandler*) = 0;
    virtual int unsubscribe(KRAOpsUpdateHandler*) = 0;
    virtual int cancel(const std::string&) = 0;
    virtual int getOperationDescription(const KRARequestProgressData&, std::string&) = 0;
};
