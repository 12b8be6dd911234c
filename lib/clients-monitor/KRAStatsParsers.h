// The record parsers of the node and VE statistics kinds, one per kind,
// each constructed with the record it fills and the form it reads (live
// true: value blocks with "cur"; false: the stored-log form with "avg",
// "min", "max"). They read the children of the element the cursor stands
// on: the reply element of a live packet or the kind's element in a log.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRANetClassListParser.h"
#include "lib/clients-monitor/KRAPeriodicOpDataParser.h"
#include "lib/clients-monitor/KRAStatsRecords.h"

#include <string>

// The interface and traffic-class lists of the network kinds.
typedef KRANetClassListParser<std::string, KRAHWNetClass> KRAHWNetClassListParser;

// "cpu" {"system", "user", "nice", "idle"}, the same in both forms.
class KRA_EXPORT KRAHWCPUStatsParser : public KRATimeIntervalParser<KRAHWCPUStats> {
public:
    KRAHWCPUStatsParser(KRAHWCPUStats& record, bool live) : KRATimeIntervalParser(record, live) {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// "veid", then "cpu" with a required "starvation" and the four counters.
class KRA_EXPORT KRAVECPUStatsParser : public KRATimeIntervalParser<KRAVECPUStats> {
public:
    KRAVECPUStatsParser(KRAVECPUStats& record, bool live) : KRATimeIntervalParser(record, live) {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// "load_avg" {"l1", "l2", "l3"}, each a value block of the parser's form.
class KRA_EXPORT KRAHWLoadAvgStatsParser : public KRATimeIntervalParser<KRAHWLoadAvgStats> {
public:
    KRAHWLoadAvgStatsParser(KRAHWLoadAvgStats& record, bool live)
        : KRATimeIntervalParser(record, live)
    {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;

    // The load_avg section of the parser's form into record.
    static int parseLoadAvg(KRAMessageIterator* in, KRAHWLoadAvgStats& record, bool live);
};

// "veid", then the same reading as the node's load averages.
class KRA_EXPORT KRAVELoadAvgStatsParser : public KRATimeIntervalParser<KRAVELoadAvgStats> {
public:
    KRAVELoadAvgStatsParser(KRAVELoadAvgStats& record, bool live)
        : KRATimeIntervalParser(record, live)
    {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// "swap", then "memory": each optional; inside, the form's values and a
// required "total".
class KRA_EXPORT KRAHWMemoryStatsParser : public KRATimeIntervalParser<KRAHWMemoryStats> {
public:
    KRAHWMemoryStatsParser(KRAHWMemoryStats& record, bool live)
        : KRATimeIntervalParser(record, live)
    {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// One or more "partition" {"name", "diskspace", "diskinodes"}.
class KRA_EXPORT KRAHWDiskStatsParser : public KRATimeIntervalParser<KRAHWDiskStats> {
public:
    KRAHWDiskStatsParser(KRAHWDiskStats& record, bool live) : KRATimeIntervalParser(record, live) {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// One or more "iface", keyed by "name".
class KRA_EXPORT KRAHWNetStatsParser : public KRATimeIntervalParser<KRAHWNetStats> {
public:
    KRAHWNetStatsParser(KRAHWNetStats& record, bool live) : KRATimeIntervalParser(record, live) {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// "veid", then any number of "class", keyed by "id".
class KRA_EXPORT KRAVENetStatsParser : public KRATimeIntervalParser<KRAVENetStats> {
public:
    KRAVENetStatsParser(KRAVENetStats& record, bool live) : KRATimeIntervalParser(record, live) {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// The system summary, inside a "system" child when there is one.
class KRA_EXPORT KRASystemInfoStatsParser : public KRAPeriodicOpDataParser<KRASystemInfoStats> {
public:
    KRASystemInfoStatsParser(KRASystemInfoStats& record, bool live)
        : KRAPeriodicOpDataParser(record, live)
    {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// A stored VE status change: "veid", "time", optional "old" and "new"
// {"state", "transition"} as names.
class KRA_EXPORT KRAVEStatusEventsParser : public KRAPeriodicOpDataParser<KRAVEStatusEvents> {
public:
    KRAVEStatusEventsParser(KRAVEStatusEvents& record, bool live)
        : KRAPeriodicOpDataParser(record, live)
    {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

// A stored alert: "veid", "time", optional "alert" {"type", "id"}.
class KRA_EXPORT KRAVEAlertsParser : public KRAPeriodicOpDataParser<KRAVEAlerts> {
public:
    KRAVEAlertsParser(KRAVEAlerts& record, bool live) : KRAPeriodicOpDataParser(record, live) {}
    int parseData(KRARequestContext* context, KRAMessageIterator* in) override;
};

extern template class KRANetClassListParser<std::string, KRAHWNetClass>;
extern template class KRAPeriodicOpDataParser<KRAHWCPUStats>;
extern template class KRAPeriodicOpDataParser<KRAVECPUStats>;
extern template class KRAPeriodicOpDataParser<KRAHWLoadAvgStats>;
extern template class KRAPeriodicOpDataParser<KRAVELoadAvgStats>;
extern template class KRAPeriodicOpDataParser<KRAHWMemoryStats>;
extern template class KRAPeriodicOpDataParser<KRAHWDiskStats>;
extern template class KRAPeriodicOpDataParser<KRAHWNetStats>;
extern template class KRAPeriodicOpDataParser<KRAVENetStats>;
extern template class KRAPeriodicOpDataParser<KRASystemInfoStats>;
extern template class KRAPeriodicOpDataParser<KRAVEStatusEvents>;
extern template class KRAPeriodicOpDataParser<KRAVEAlerts>;
extern template class KRATimeIntervalParser<KRAHWCPUStats>;
extern template class KRATimeIntervalParser<KRAVECPUStats>;
extern template class KRATimeIntervalParser<KRAHWLoadAvgStats>;
extern template class KRATimeIntervalParser<KRAVELoadAvgStats>;
extern template class KRATimeIntervalParser<KRAHWMemoryStats>;
extern template class KRATimeIntervalParser<KRAHWDiskStats>;
extern template class KRATimeIntervalParser<KRAHWNetStats>;
extern template class KRATimeIntervalParser<KRAVENetStats>;
