// The process table (the answer of the process query and the report of the
// process monitor) and the service-event report of the service-event
// monitor. Both reports exist only in the live form and carry no interval.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRAMonitorData.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class KRA_EXPORT KRAProcess {
public:
    int32_t pid = 0;
    // Parameter identifier -> value; which parameters a process carries
    // comes from the identifier list of the answer that brought it.
    std::map<std::string, std::string> params;
};

class KRA_EXPORT KRAProcessInfo {
public:
    int32_t veid = 0;
    std::vector<KRAProcess> processes;
};

class KRA_EXPORT KRAProcessInfoStats : public KRAMonitorData, public KRAProcessInfo {};

class KRA_EXPORT KRASEMEvent : public KRAMonitorData {
public:
    class KRA_EXPORT Event {
    public:
        std::string service;
        bool status = false;
        int32_t veid = 2147483647; // no VE
    };

    std::vector<Event> events;
};
