// The answer parsers of the VE information client. Each is made by the
// proxy and owned by the request once the command ends; the caller's
// records, lists and vectors must outlive the request. Every parser
// returns 0 (done) or -1 (the reply is broken) and keeps what it stored
// before a failure, except the resource-counter reader, which writes only
// a whole record.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-ve/KRAVEInfoRecords.h"
#include "lib/request/KRARequestComplexAnswer.h"

#include <vector>

class KRAMessageIterator;
class KRANode;
class KRAUBCInfo;
class KRAVECoreList;

// The parsers that write into the cores of a caller's VE list. They hold a
// reference on the request's node (may be null) for the vocabulary that
// QoS names resolve through; a VE the list does not hold is never written.
class KRA_EXPORT KRAVEListAnswer : public KRARequestComplexAnswer {
public:
    KRAVEListAnswer(KRAVECoreList* list, KRANode* node);
    ~KRAVEListAnswer() override;
    KRAVEListAnswer(const KRAVEListAnswer&) = delete;
    KRAVEListAnswer& operator=(const KRAVEListAnswer&) = delete;

protected:
    KRAVECoreList* m_list;
    KRANode* m_node;
};

// ve_info: each "ve" {veid, status {state, transition}, config}. A veid
// that is missing, does not read, is outside the reply's VE rights or
// names a VE the list lacks breaks the reply, as does a config that the
// configuration reader refuses; VEs before it keep what they received.
class KRA_EXPORT KRAGetVEInfoParser : public KRAVEListAnswer {
public:
    using KRAVEListAnswer::KRAVEListAnswer;
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
};

// get_alerts: each "alerts" {veid, alert items}, appended to that VE's
// alert list. The alert operators' answers carry no rights: the list
// alone decides which VEs may be written.
class KRA_EXPORT KRAGetVEAlertsParser : public KRAVEListAnswer {
public:
    using KRAVEListAnswer::KRAVEListAnswer;
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;
};

// net_info: net {veid, class items}; at least one class. Classes are
// appended to the record's list.
class KRA_EXPORT KRANetInfoParser : public KRARequestComplexAnswer {
public:
    explicit KRANetInfoParser(KRANetInfo& info) : m_info(info) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRANetInfo& m_info;
};

// get_ubc: the live resource-counter report, read into a fresh record and
// copied to the caller's only when it read whole.
class KRA_EXPORT KRAUBCInfoParser : public KRARequestComplexAnswer {
public:
    explicit KRAUBCInfoParser(KRAUBCInfo& info) : m_info(info) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAUBCInfo& m_info;
};

// get_script: each "script" {type, body in Base64} appended; none is an
// empty answer.
class KRA_EXPORT KRAVEScriptListParser : public KRARequestComplexAnswer {
public:
    explicit KRAVEScriptListParser(std::vector<KRAVEScript>& scripts) : m_scripts(scripts) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAVEScript>& m_scripts;
};

// get_ugid_quota: ugid_quota {type, grace_period {inodes, space}}, every
// element required.
class KRA_EXPORT KRAUGIDQuotaGracePeriodParser : public KRARequestComplexAnswer {
public:
    explicit KRAUGIDQuotaGracePeriodParser(KRAUGIDQuotaGracePeriod& grace) : m_grace(grace) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAUGIDQuotaGracePeriod& m_grace;
};

// get_ugid_quota for one user or group: ugid_quota {type, id, diskinodes,
// diskspace}, each limits block with hard and soft (total optional).
class KRA_EXPORT KRAUGIDQuotaLimitsParser : public KRARequestComplexAnswer {
public:
    explicit KRAUGIDQuotaLimitsParser(KRAUGIDQuotaLimits& limits) : m_limits(limits) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAUGIDQuotaLimits& m_limits;
};

// validate: one or more "validation" {qos_id items, type, warning,
// formula}, appended; an answer without validation is broken.
class KRA_EXPORT KRAVEValidationListParser : public KRARequestComplexAnswer {
public:
    explicit KRAVEValidationListParser(std::vector<KRAVEValidation>& result) : m_result(result) {}
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::vector<KRAVEValidation>& m_result;
};
