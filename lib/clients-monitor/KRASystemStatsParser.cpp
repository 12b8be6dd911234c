/*
 * Reads the system summary answer: "system" with optional veid, then the node summary, cpu_load,
 * cpu_states and the optional memory sections. All of these go into the caller's KRASystemStats.
 * The static readers are shared with the record parsers. Each returns 0 or -1 and stops at the
 * first required element that fails.
 */
#include "lib/clients-monitor/KRASystemStatsParser.h"

#include "lib/clients-monitor/internal/MonitorReader.h"

using namespace kralib_monitor;

int KRASystemStatsParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(EL_SYSTEM) != 0)
        return 0;
    // veid is optional; when absent, the caller's previous value stays.
    readOptional(reply, EL_VEID, m_stats.veid);
    if (parseHWSystemStats(reply, m_stats.system) != 0)
        return -1;
    // Both CPU sections are required, but starvation inside them is optional here (false).
    if (inChild(reply, EL_CPU_LOAD,
                [&] { return parseVECPUData(reply, m_stats.cpu_load, false); }) != 0)
        return -1;
    if (inChild(reply, EL_CPU_STATES,
                [&] { return parseVECPUData(reply, m_stats.cpu_states, false); }) != 0)
        return -1;
    return parseMemoryStatsValues(reply);
}

int KRASystemStatsParser::parseSystemInfoStats(KRAMessageIterator* in, KRAHWSystem& system)
{
    // When no "system" child exists, the summary is read from the cursor element itself. Otherwise
    // it is read inside the child, and seekUp returns after success.
    if (in->seek(EL_SYSTEM) != 0)
        return parseHWSystemStats(in, system);
    if (parseHWSystemStats(in, system) != 0)
        return -1;
    in->seekUp();
    return 0;
}

int KRASystemStatsParser::parseHWSystemStats(KRAMessageIterator* in, KRAHWSystem& system)
{
    if (read(in, EL_USERS, system.users) != 0 || read(in, EL_UPTIME, system.uptime) != 0)
        return -1;
    KRASystemLoadAvg& la = system.loadavg;
    // load_avg is optional, but when it is present all three values are required. parseLACur
    // returns nonzero on failure and the || short-circuits. For example, if l2 is missing, l1 is
    // already written, l3 is untouched, and the result is -1.
    int loadAvg = inOptionalChild(in, EL_LOAD_AVG, [&] {
        return parseLACur(in, EL_L1, la.l1) || parseLACur(in, EL_L2, la.l2) ||
                       parseLACur(in, EL_L3, la.l3)
                   ? -1
                   : 0;
    });
    if (loadAvg < 0)
        return -1;
    // processes is required, so a summary without it fails even when everything else was read.
    return inChild(in, EL_PROCESSES, [&] { return parseProcesses(in, system.processes); });
}

int KRASystemStatsParser::parseProcesses(KRAMessageIterator* in, KRAProcessesStats& p)
{
    return readAll<int32_t>(in, {{EL_RUN, &p.run},
                                 {EL_ZOMBIE, &p.zombie},
                                 {EL_SLEEP, &p.sleep},
                                 {EL_IDLE, &p.idle},
                                 {EL_UNINTERRUPT, &p.uninterrupt},
                                 {EL_STOPPED, &p.stopped},
                                 {EL_TOTAL, &p.total}});
}

int KRASystemStatsParser::parseLACur(KRAMessageIterator* in, int element, double& value)
{
    return read(in, element, value);
}

int KRASystemStatsParser::parseHWCPUData(KRAMessageIterator* in, KRAHWCPULoadStats& cpu)
{
    return readAll<int64_t>(in, {{EL_SYSTEM, &cpu.system},
                                 {EL_USER, &cpu.user},
                                 {EL_NICE, &cpu.nice},
                                 {EL_IDLE, &cpu.idle}});
}

int KRASystemStatsParser::parseVECPUData(KRAMessageIterator* in, KRAVECPULoadStats& cpu,
                                         bool starvationRequired)
{
    // A missing starvation fails only when it is required. Otherwise it keeps its previous value
    // and the four counters are still read.
    if (read(in, EL_STARVATION, cpu.starvation) != 0 && starvationRequired)
        return -1;
    return parseHWCPUData(in, cpu);
}

int KRASystemStatsParser::parseMemoryStatsValues(KRAMessageIterator* in)
{
    // Swap is read before memory. Only a failure inside a section that is present returns -1.
    if (inOptionalChild(in, EL_SWAP, [&] { return parseStatsValues(in, m_stats.memory.swap); }) < 0)
        return -1;
    return inOptionalChild(in, EL_MEMORY,
                           [&] { return parseStatsValues(in, m_stats.memory.memory); }) < 0
               ? -1
               : 0;
}

int KRASystemStatsParser::parseStatsValues(KRAMessageIterator* in, KRAMemoryStats::Stats& values)
{
    // used is optional and keeps the caller's value when absent; total is required.
    readOptional(in, EL_USED, values.used);
    return read(in, EL_TOTAL, values.total);
}
