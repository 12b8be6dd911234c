// The disk quota and resource counter records of a VE: the statistics kinds
// ve_quota and ubcs, which the VE information client also reads as direct
// answers. Every block's min starts at the largest 64-bit value, so the
// first stored minimum wins.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAMonitorData.h"
#include "lib/clients-monitor/KRAStatsValues.h"

#include <cstdint>
#include <string>
#include <vector>

class KRA_EXPORT KRAQuotaLimits {
public:
    int64_t avg = 0;
    int64_t min = INT64_MAX;
    int64_t max = 0;
    int64_t soft = 0;
    int64_t hard = 0;
    int64_t total = 0;
};

// One quota with its current usage.
class KRA_EXPORT KRAQuotaStats : public KRAQuotaLimits {
public:
    int64_t cur = 0;
};

class KRA_EXPORT KRAVEQuota {
public:
    int32_t veid = 2147483647; // no VE
    KRAQuotaStats diskinodes;
    KRAQuotaStats diskspace;
    KRAQuotaStats quotaugidlimit;
};

class KRA_EXPORT KRAUBCStat {
public:
    int64_t min = INT64_MAX;
    int64_t max = 0;
    int64_t soft = 0;
};

// One resource counter.
class KRA_EXPORT KRAUBC {
public:
    KRAUBCStat stat;
    std::string id; // the counter's name
    int64_t fails = 0;
    int64_t hard = 0;
};

class KRA_EXPORT KRAUBCInfo {
public:
    int32_t veid = 0;
    std::vector<KRAUBC> counters;
    KRAUBCStat memory;
    KRAUBCStat vmemory;
};

class KRA_EXPORT KRAVEDiskQuotaStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::VEQuota); }

    KRATimeInterval interval;
    KRAVEQuota quota;
};

class KRA_EXPORT KRAUBCStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::UBCs); }

    KRATimeInterval interval;
    KRAUBCInfo info;
};
