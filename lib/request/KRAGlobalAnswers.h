// The answer parsers of the cluster client. Each reads the result element
// of its command into the caller's containers, which are not emptied first
// (what was added before a broken part stays); a null container is read
// past. 0 when done, -1 for a broken reply.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAGlobalRecords.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <set>
#include <string>
#include <vector>

class IDRangeArray;

// config{nameservers{nameserver*}, search_domains{search_domain*}}: each
// part required when its container is given; nameservers must be IPv4.
class KRA_EXPORT KRAGetNetConfigAnswer : public KRARequestComplexAnswer {
public:
    KRAGetNetConfigAnswer(std::set<unsigned int>* nameservers, std::vector<std::string>* domains)
        : m_nameservers(nameservers), m_domains(domains)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::set<unsigned int>* m_nameservers;
    std::vector<std::string>* m_domains;
};

// config{ve_pool, ip_pool}: each range list required when its set is given.
class KRA_EXPORT KRAGetPoolConfigAnswer : public KRARequestComplexAnswer {
public:
    KRAGetPoolConfigAnswer(IDRangeArray* vePool, IDRangeArray* ipPool)
        : m_vePool(vePool), m_ipPool(ipPool)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    IDRangeArray* m_vePool;
    IDRangeArray* m_ipPool;
};

// node*{node_id, ve*{veid, ip_pool}}: everything optional (a missing veid
// gives VE id 0, a broken address list is not reported); always 0.
class KRA_EXPORT KRAGetAllocatedAnswer : public KRARequestComplexAnswer {
public:
    explicit KRAGetAllocatedAnswer(std::vector<KRANodeAllocateInfo>* allocations)
        : m_allocations(allocations)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRANodeAllocateInfo>* m_allocations;
};

// client*{node_id, state required; name, address}.
class KRA_EXPORT KRAGetClientsAnswer : public KRARequestComplexAnswer {
public:
    explicit KRAGetClientsAnswer(std::vector<KRAClientNode>* clients) : m_clients(clients) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAClientNode>* m_clients;
};

// conflict*{node_id, ve{veid} or ip{veid, address, dst_veid}, dst_node_id}.
class KRA_EXPORT KRAGetConflictsAnswer : public KRARequestComplexAnswer {
public:
    explicit KRAGetConflictsAnswer(std::vector<KRAClientNodeConflict>* conflicts)
        : m_conflicts(conflicts)
    {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAClientNodeConflict>* m_conflicts;
};
