// The readers of the process table and of service-event reports: the answer
// parser of the process query and the record parsers of the process and
// service-event monitors (live form only, no time interval).
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAPeriodicOpDataParser.h"
#include "lib/clients-monitor/KRAProcessRecords.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRA_EXPORT KRAProcessInfoParser : public KRARequestComplexAnswer {
public:
    explicit KRAProcessInfoParser(KRAProcessInfo& info) : m_info(info) {}

    // 0 with the table untouched when the reply has no "ps_info"; else
    // "veid", the "param_id" list and each "process" with its "pid" and its
    // Base64 "param" values paired with the identifiers in order; 0 or -1.
    // Processes read before a broken one stay in the table.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    KRAProcessInfo& m_info;
};

class KRA_EXPORT KRAProcessInfoStatsParser : public KRAPeriodicOpDataParser<KRAProcessInfoStats> {
public:
    explicit KRAProcessInfoStatsParser(KRAProcessInfoStats& record)
        : KRAPeriodicOpDataParser(record, true)
    {}
    // The same "ps_info" element as the answer of the process query.
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

class KRA_EXPORT KRASEMEventParser : public KRAPeriodicOpDataParser<KRASEMEvent> {
public:
    explicit KRASEMEventParser(KRASEMEvent& record) : KRAPeriodicOpDataParser(record, true) {}
    // One or more "event" {"service", "status", "veid"}.
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

extern template class KRAPeriodicOpDataParser<KRAProcessInfoStats>;
extern template class KRAPeriodicOpDataParser<KRASEMEvent>;
