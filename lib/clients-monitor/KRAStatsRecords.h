// The records of the node and VE statistics kinds (CPU, network, disk, load
// average, memory, system summary, VE status changes and alerts). Each
// derives from KRAMonitorData and names its kind with TAG(); the kinds with
// a time interval begin with it.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAMonitorData.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/vemodel/KRAStatusChangeType.h"

#include <cstdint>
#include <ctime>
#include <vector>

class KRA_EXPORT KRAHWCPUStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::HWCPU); }

    KRATimeInterval interval;
    KRAHWCPULoadStats cpu;
};

class KRA_EXPORT KRAVECPUStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::VECPU); }

    KRATimeInterval interval;
    // veid stays 0 until the VE parser reads it; that parser fails when it is absent.
    int32_t veid = 0;
    KRAVECPULoadStats cpu;
};

class KRA_EXPORT KRAHWLoadAvgStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::HWLoadAvg); }

    KRATimeInterval interval;
    KRALoadAvg l1;
    KRALoadAvg l2;
    KRALoadAvg l3;
};

// Deriving from the node record gives the VE kind interval and l1 to l3. This lets parseLoadAvg
// fill it as a KRAHWLoadAvgStats. The TAG here hides the base's TAG.
class KRA_EXPORT KRAVELoadAvgStats : public KRAHWLoadAvgStats {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::VELoadAvg); }

    int32_t veid = 0;
};

class KRA_EXPORT KRAHWMemoryStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::HWMemory); }

    // min starts at the largest value, so the first stored minimum wins.
    class KRA_EXPORT Stats {
    public:
        // The constructor runs reset, so a new record and a cleared one hold the same starting
        // values.
        Stats() { reset(); }
        void reset()
        {
            avg = 0;
            min = INT64_MAX;
            max = 0;
            total = 0;
            cur = 0;
        }

        int64_t avg;
        int64_t min;
        int64_t max;
        int64_t total;
        int64_t cur;
    };

    KRATimeInterval interval;
    Stats memory;
    Stats swap;
};

class KRA_EXPORT KRAHWDiskStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::HWDisk); }

    KRATimeInterval interval;
    // The disk parser appends to this vector, so reading into the same record twice accumulates
    // partitions unless it is cleared.
    std::vector<KRAHWPartitionStats> partitions;
};

class KRA_EXPORT KRAHWNetStats : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::HWNet); }

    KRATimeInterval interval;
    std::vector<KRAHWNetClass> classes;
};

// The VE kind reuses the node's classes list. Here the keys are class identifiers as text rather
// than interface names, and the TAG hides the base's TAG.
class KRA_EXPORT KRAVENetStats : public KRAHWNetStats {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::VENet); }

    int32_t veid = 0;
};

// Inheriting KRAHWSystem lets KRASystemInfoStatsParser pass the record straight to
// parseSystemInfoStats as a KRAHWSystem.
class KRA_EXPORT KRASystemInfoStats : public KRAMonitorData, public KRAHWSystem {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::SystemInfo); }
};

class KRA_EXPORT KRAVEStatusEvents : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::VEStatus); }

    // Stays 0 until read; the status parser requires "time".
    time_t time = 0;
    KRAStatusChangeType change;
};

class KRA_EXPORT KRAVEAlerts : public KRAMonitorData {
public:
    static const KRAMonitorTag& TAG() { return kraMonitorTag(KRAMonitorKind::Alerts); }

    time_t time = 0;
    KRAVEAlert alert;
};
