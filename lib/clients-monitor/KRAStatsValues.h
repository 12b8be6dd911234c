// The value records that statistics records are built from and that other
// clients share: time intervals, CPU counters, load averages, process
// counts, the system summary, network interface traffic, partition and
// memory value blocks, alerts, and the answer of the process client's
// system summary query.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRANetTransfer.h"

#include <cstdint>
#include <ctime>
#include <string>

class KRA_EXPORT KRATimeInterval {
public:
    time_t start_time = 0;
    time_t end_time = 0;
};

// CPU time counters in the units the operator reports.
class KRA_EXPORT KRAHWCPULoadStats {
public:
    int64_t system = 0;
    int64_t user = 0;
    int64_t nice = 0;
    int64_t idle = 0;
};

class KRA_EXPORT KRAVECPULoadStats : public KRAHWCPULoadStats {
public:
    int64_t starvation = 0;
};

// One load average: the stored-log form fills avg, min and max, the live
// form cur.
class KRA_EXPORT KRALoadAvg {
public:
    double avg = 0.0;
    double min = 0.0;
    double max = 0.0;
    double cur = 0.0;
};

class KRA_EXPORT KRASystemLoadAvg {
public:
    double l1 = 0.0;
    double l2 = 0.0;
    double l3 = 0.0;
};

class KRA_EXPORT KRAProcessesStats {
public:
    int32_t run = 0;
    int32_t zombie = 0;
    int32_t sleep = 0;
    int32_t idle = 0;
    int32_t uninterrupt = 0;
    int32_t stopped = 0;
    int32_t total = 0;
};

class KRA_EXPORT KRAHWSystem {
public:
    KRASystemLoadAvg loadavg;
    KRAProcessesStats processes;
    int32_t users = 0; // logged-in users
    double uptime = 0.0;
};

// The traffic of one network interface (key: its name) or one traffic class
// (key: the class identifier as text).
class KRA_EXPORT KRAHWNetClass : public KRANetClass<std::string> {};

class KRA_EXPORT KRAHWPartitionStats {
public:
    // Unlike the memory, quota and counter blocks, min starts at 0 here.
    class KRA_EXPORT Stats {
    public:
        int64_t avg = 0;
        int64_t min = 0;
        int64_t max = 0;
        int64_t cur = 0;
        int64_t total = 0;
    };

    std::string name;
    Stats diskspace;
    Stats diskinodes;
};

// Used memory and its total, as the system summary reports them.
class KRA_EXPORT KRAMemoryStats {
public:
    class KRA_EXPORT Stats {
    public:
        Stats() : used(0), total(0) {}
        int64_t used;
        int64_t total;
    };

    Stats memory;
    Stats swap;
};

// One alert on one VE. veid and type start at 0 so that a record read
// without its alert section holds defined values.
class KRA_EXPORT KRAVEAlert {
public:
    int32_t veid = 0;
    int32_t type = 0;
    std::string id;
};

// The answer of the system summary query. The constructor zeroes every
// field; a reply fills only what it carries, so a field the caller set
// before keeps its value when the reply leaves it out.
class KRA_EXPORT KRASystemStats {
public:
    KRAHWSystem system;
    int32_t veid = 0;
    KRAVECPULoadStats cpu_load;   // the CPU counters
    KRAVECPULoadStats cpu_states; // the share of each CPU state
    KRAMemoryStats memory;
};
