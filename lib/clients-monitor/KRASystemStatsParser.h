// The answer parser of the process client's system summary query, and the
// readers of the summary's sections that the system_info, hw_cpu and ve_cpu
// record parsers share.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/request/KRARequestComplexAnswer.h"

class KRAMessageIterator;

class KRA_EXPORT KRASystemStatsParser : public KRARequestComplexAnswer {
public:
    // stats is the caller's; only the fields a reply carries are written.
    explicit KRASystemStatsParser(KRASystemStats& stats) : m_stats(stats) {}

    // 0 with nothing written when the reply has no "system"; else reads it
    // and returns 0 or -1.
    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

    // The system summary inside a "system" child when there is one, else
    // among the cursor element's own children.
    static int parseSystemInfoStats(KRAMessageIterator* in, KRAHWSystem& system);
    // "users", "uptime", optional "load_avg" {"l1", "l2", "l3"} and
    // "processes"; on success the cursor is back where it started.
    static int parseHWSystemStats(KRAMessageIterator* in, KRAHWSystem& system);
    // The counts of the current "processes" element.
    static int parseProcesses(KRAMessageIterator* in, KRAProcessesStats& processes);
    // One double child element of the current element.
    static int parseLACur(KRAMessageIterator* in, int element, double& value);
    // "system", "user", "nice", "idle" of the current element, each required.
    static int parseHWCPUData(KRAMessageIterator* in, KRAHWCPULoadStats& cpu);
    // "starvation" (required or optional), then the four counters.
    static int parseVECPUData(KRAMessageIterator* in, KRAVECPULoadStats& cpu,
                              bool starvationRequired);

    // "swap", then "memory", each optional, into the stats' memory.
    int parseMemoryStatsValues(KRAMessageIterator* in);
    // One memory section: optional "used", required "total".
    int parseStatsValues(KRAMessageIterator* in, KRAMemoryStats::Stats& values);

private:
    KRASystemStats& m_stats;
};
