// The answer parsers of the hardware-node client's ssh key, disk, system
// and network commands. Each fills the caller's record, which must outlive
// the request; what was stored before a failure stays there.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class KRAHNPartition;
class KRAHNSizeStatistics;
class KRAMessageIterator;
class KRANetwork;
class KRASshKeys;
class KRASystemInfo;

// ssh_key (required) into the first key, ssh_key2 (when present) into the
// second.
class KRA_EXPORT KRAGetSshKeysAnswer : public KRARequestComplexAnswer {
public:
    explicit KRAGetSshKeysAnswer(KRASshKeys* keys) : m_keys(keys) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRASshKeys* m_keys;
};

// disk/partition items appended to the caller's vector.
class KRA_EXPORT KRAHNPartitionListParser : public KRARequestComplexAnswer {
public:
    explicit KRAHNPartitionListParser(std::vector<KRAHNPartition>& partitions)
        : m_partitions(partitions)
    {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    // total, used and free under the current element, each required: the
    // first missing one gives -1 and leaves the later counters alone.
    static int parseSizes(KRAMessageIterator* in, KRAHNSizeStatistics& sizes);

private:
    std::vector<KRAHNPartition>& m_partitions;
};

// system into the caller's record, the architecture normalised.
class KRA_EXPORT KRASystemInfoParser : public KRARequestComplexAnswer {
public:
    explicit KRASystemInfoParser(KRASystemInfo& info) : m_info(info) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRASystemInfo& m_info;
};

// network into the caller's record; name servers and interfaces are
// appended.
class KRA_EXPORT KRANetworkParser : public KRARequestComplexAnswer {
public:
    explicit KRANetworkParser(KRANetwork& network) : m_network(network) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRANetwork& m_network;
};
