// The readers of a VE's disk quota and resource counters: the answer parser
// of the quota query with the readers of quota blocks that other clients
// share, and the record parsers of the ve_quota and ubcs kinds.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAPeriodicOpDataParser.h"
#include "lib/clients-monitor/KRAQuotaRecords.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRA_EXPORT KRAVEQuotaParser : public KRARequestComplexAnswer {
public:
    explicit KRAVEQuotaParser(KRAVEQuota& quota) : m_quota(quota) {}

    // The reply's "ve_quota" (required) in the live form; 0 or -1.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    // The children of a quota element: "veid", "diskinodes", "diskspace"
    // and, in the live form only, "quotaugidlimit". Returns standing inside
    // the last element read; callers climb back up.
    int parseQuota(KRAMessageIterator* in, bool logForm);
    // "cur" in the live form, then the limits of the same element.
    static int parseQuotaStats(KRAQuotaStats& stats, KRAMessageIterator* in, bool logForm,
                               bool softRequired);
    // "hard", "soft" (required only when softRequired), "avg", "min",
    // "max" in the log form, and an optional "total".
    static int parseQuotaLimits(KRAQuotaLimits& limits, KRAMessageIterator* in, bool logForm,
                                bool softRequired);

private:
    KRAVEQuota& m_quota;
};

class KRA_EXPORT KRAVEDiskQuotaStatsParser : public KRATimeIntervalParser<KRAVEDiskQuotaStats> {
public:
    KRAVEDiskQuotaStatsParser(KRAVEDiskQuotaStats& record, bool live)
        : KRATimeIntervalParser(record, live)
    {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

class KRA_EXPORT KRAUBCStatsParser : public KRATimeIntervalParser<KRAUBCStats> {
public:
    KRAUBCStatsParser(KRAUBCStats& record, bool live) : KRATimeIntervalParser(record, live) {}
    // "veid", the "ubc" counters, "memory" and "vmemory"; the live form
    // needs at least one counter and both memory blocks.
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;

    // "max" and "min" (required only when required) and "soft" (always).
    static int parseUBCStat(KRAMessageIterator* in, KRAUBCStat& stat, bool required);
};

extern template class KRAPeriodicOpDataParser<KRAVEDiskQuotaStats>;
extern template class KRAPeriodicOpDataParser<KRAUBCStats>;
extern template class KRATimeIntervalParser<KRAVEDiskQuotaStats>;
extern template class KRATimeIntervalParser<KRAUBCStats>;
