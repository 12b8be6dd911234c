#include "lib/clients-monitor/KRAMonitorData.h"

KRAMonitorData::~KRAMonitorData()
{}

const KRAMonitorTag& kraMonitorTag(KRAMonitorKind kind)
{
    // A function-local static of constant values: built once, before any
    // caller can see it, so first calls from several threads are safe and
    // never meet a 0 number.
    static const KRAMonitorTag tags[] = {
        {"hw_cpu", 1228},      {"hw_net", 1308}, {"hw_disk", 1230},     {"hw_load_avg", 1233},
        {"hw_memory", 1234},   {"ve_cpu", 1544}, {"ve_net", 1583},      {"ve_quota", 1580},
        {"ve_load_avg", 1545}, {"ubcs", 1512},   {"system_info", 1427}, {"ve_status", 1584},
        {"alerts", 1001},
    };
    return tags[static_cast<int>(kind)];
}
