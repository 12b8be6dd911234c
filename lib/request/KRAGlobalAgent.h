// The client proxy of the cluster services: every call is one command to
// the operator "global" of the node (get_clients goes to "resourcer").
// There is no local implementation.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAGlobal.h"
#include "lib/request/KRARequestModificator.h"

class KRA_EXPORT KRAGlobalAgent : public KRARequestModificatorImpl<KRAGlobal>,
                                  public virtual KRAGlobal {
public:
    explicit KRAGlobalAgent(KRANodeGeneric* node);
    ~KRAGlobalAgent() override;

    KRAGlobal* getThis() override { return this; }

    int getNetConfig(std::set<unsigned int>* nameservers,
                     std::vector<std::string>* searchDomains) override;
    int setNetConfig(const std::set<unsigned int>* nameservers,
                     const std::vector<std::string>* searchDomains) override;
    int getPoolConfig(IDRangeArray* vePool, IDRangeArray* ipPool) override;
    int getAllocated(std::vector<KRANodeAllocateInfo>* allocations, bool shrink,
                     const std::string& nodeId) override;
    int addResource(const IDRangeArray* vePool, const IDRangeArray* ipPool, bool replace) override;
    int delResource(const IDRangeArray* vePool, const IDRangeArray* ipPool) override;
    int setMaster(bool force) override;
    int unsetMaster(bool force) override;
    int addClientNode(const std::string& address, const std::string& name, bool force) override;
    int delClientNode(const std::string& address) override;
    int getClients(std::vector<KRAClientNode>* clients) override;
    // The keys travel in the command only: nothing logs or keeps them.
    int uploadCred(const std::string& nodeId, const KRASshKeys& keys) override;
    int getConflicts(std::vector<KRAClientNodeConflict>* conflicts,
                     const std::string& nodeId) override;
};
