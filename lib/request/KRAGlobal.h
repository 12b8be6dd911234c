// The management interface of cluster membership, resource pools, client
// nodes. Its client proxy sends every call to the operator "global". The
// operations keep their slot order, which is the contract between the client
// proxies, the local implementations and every program.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"

#include <set>
#include <string>
#include <vector>

class IDRangeArray;
class KRAClientNode;
class KRAClientNodeConflict;
class KRANodeAllocateInfo;
class KRASshKeys;

class KRA_EXPORT KRAGlobal : public virtual KRARequestModificator<KRAGlobal> {
public:
    ~KRAGlobal() override {}

    virtual int getNetConfig(std::set<unsigned int>*, std::vector<std::string>*) = 0;
    virtual int setNetConfig(const std::set<unsigned int>*, const std::vector<std::string>*) = 0;
    virtual int getPoolConfig(IDRangeArray*, IDRangeArray*) = 0;
    virtual int getAllocated(std::vector<KRANodeAllocateInfo>*, bool, const std::string&) = 0;
    virtual int addResource(const IDRangeArray*, const IDRangeArray*, bool) = 0;
    virtual int delResource(const IDRangeArray*, const IDRangeArray*) = 0;
    virtual int setMaster(bool) = 0;
    virtual int unsetMaster(bool) = 0;
    virtual int addClientNode(const std::string&, const std::string&, bool) = 0;
    virtual int delClientNode(const std::string&) = 0;
    virtual int getClients(std::vector<KRAClientNode>*) = 0;
    virtual int uploadCred(const std::string&, const KRASshKeys&) = 0;
    virtual int getConflicts(std::vector<KRAClientNodeConflict>*, const std::string&) = 0;
};
