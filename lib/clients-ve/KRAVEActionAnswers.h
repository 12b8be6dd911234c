// The answer parsers of the VE action client: the identifiers that create,
// move and automatic clone report, and the addresses that the two address
// forms of set report. Each is made by the proxy and owned by the request;
// the caller's targets must outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/vemodel/KRAOffsetArray.h"

#include <set>
#include <string>

class IDRangeArray;
class KRAIPAddress;
class KRAMessageIterator;
class KRANode;
class KRAVEConfig;

// The first "veid" into one integer, or every "veid" into a set (the ids it
// held stay). A reply without veid, or with one that does not read as a
// whole integer, is broken (-1).
class KRA_EXPORT KRACreateVEAnswer : public KRARequestComplexAnswer {
public:
    explicit KRACreateVEAnswer(int* veid) : m_veid(veid), m_veids(nullptr) {}
    explicit KRACreateVEAnswer(IDRangeArray* veids) : m_veid(nullptr), m_veids(veids) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    int* m_veid;
    IDRangeArray* m_veids;
};

// The reply of a configuration set: ok, or ve/config with the VE's
// addresses, appended to the caller's list. After a readable reply the
// configuration that was sent is stored in the node's client VE cache.
// Holds a reference on the node and a copy of the configuration, so an
// asynchronous set may outlive the caller's own references.
class KRA_EXPORT KRASetVEConfigAnswer : public KRARequestComplexAnswer {
public:
    KRASetVEConfigAnswer(KRANode* node, int veid, const KRAVEConfig* config,
                         KRAOffsetArray<KRAIPAddress>* ips);
    ~KRASetVEConfigAnswer() override;
    KRASetVEConfigAnswer(const KRASetVEConfigAnswer&) = delete;
    KRASetVEConfigAnswer& operator=(const KRASetVEConfigAnswer&) = delete;

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRANode* m_node;
    int m_veid;
    KRAOffsetArray<KRAIPAddress>* m_ips;
    KRAVEConfig* m_config;
};

// The reply of an address set: ok, or ve/config with ip items added to the
// caller's set (may be null).
class KRA_EXPORT KRASetIPAnswer : public KRARequestComplexAnswer {
public:
    explicit KRASetIPAnswer(std::multiset<std::string>* result) : m_result(result) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::multiset<std::string>* m_result;
};
