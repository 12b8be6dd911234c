// The answer parsers of the hardware-node client's VE identifier, node
// configuration, sample and split configuration commands. Each is made by
// the proxy and owned by the request; the caller's targets must outlive the
// request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/vptr_map.h"

#include <string>

class IDRangeArray;
class KRADirectKRConfigPacker;
class KRAHWNodeGeneric;
class KRAKRConfig;
class KRAMessageIterator;
class KRANode;
class KRAVEConfig;

// The ve_list of the reply added to the caller's set (not emptied); an
// identifier outside the reply's VE rights (-2) breaks the reply.
class KRA_EXPORT KRAGetVEIDListParser : public KRARequestComplexAnswer {
public:
    explicit KRAGetVEIDListParser(IDRangeArray* ids) : m_ids(ids) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    IDRangeArray* m_ids;
};

// The parameters of krconfig stored into the caller's packer.
class KRA_EXPORT KRAKRConfigParser : public KRARequestComplexAnswer {
public:
    explicit KRAKRConfigParser(KRADirectKRConfigPacker* packer) : m_packer(packer) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRADirectKRConfigPacker* m_packer;
};

// After "ok" the configuration that was sent, whole, goes into the node's
// client VE cache (when the node has a cache writer). Holds a reference on
// the node and its own handle on the configuration, so an asynchronous set
// may outlive the caller's references.
class KRA_EXPORT KRASetKRConfigAnswer : public KRARequestComplexAnswer {
public:
    KRASetKRConfigAnswer(KRAHWNodeGeneric* node, const KRAKRConfig& config);
    ~KRASetKRConfigAnswer() override;
    KRASetKRConfigAnswer(const KRASetKRConfigAnswer&) = delete;
    KRASetKRConfigAnswer& operator=(const KRASetKRConfigAnswer&) = delete;

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAHWNodeGeneric* m_node;
    KRAKRConfig* m_config;
};

// Each sample_conf {name, ve_config, comment in Base64} becomes a new
// configuration in the caller's map under its name (a repeated name takes
// the earlier one's place). A sample without name breaks the reply; the
// samples stored before stay. Holds a reference on the node (may be null),
// whose vocabulary resolves the QoS names.
class KRA_EXPORT KRASampleVEConfigMapParser : public KRARequestComplexAnswer {
public:
    KRASampleVEConfigMapParser(vptr_map<std::string, KRAVEConfig>& samples, KRANode* node);
    ~KRASampleVEConfigMapParser() override;
    KRASampleVEConfigMapParser(const KRASampleVEConfigMapParser&) = delete;
    KRASampleVEConfigMapParser& operator=(const KRASampleVEConfigMapParser&) = delete;

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    vptr_map<std::string, KRAVEConfig>& m_samples;
    KRANode* m_node;
};

// The reply's ve_config read into the caller's configuration; a reply
// without one leaves it as it was. Holds a node reference as above.
class KRA_EXPORT KRASplitConfParser : public KRARequestComplexAnswer {
public:
    KRASplitConfParser(KRAVEConfig& config, KRANode* node);
    ~KRASplitConfParser() override;
    KRASplitConfParser(const KRASplitConfParser&) = delete;
    KRASplitConfParser& operator=(const KRASplitConfParser&) = delete;

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAVEConfig& m_config;
    KRANode* m_node;
};
