// The records that the VE information client fills from the VE manager's
// answers: a VE's traffic counters, its action scripts, its per-user and
// per-group quota settings, and the formulas its QoS values violate.
#pragma once

#include "common/Compiler.h"
#include "lib/clients-monitor/KRANetTransfer.h"
#include "lib/clients-monitor/KRAQuotaRecords.h"

#include <cstdint>
#include <string>
#include <vector>

// The traffic of one VE, one record per traffic class.
class KRA_EXPORT KRANetInfo {
public:
    int32_t veid = 0;
    std::vector<KRANetClass<int>> classes;
};

// One action script of a VE: its kind and its text.
class KRA_EXPORT KRAVEScript {
public:
    KRAVEScript() {}
    KRAVEScript(const std::string& scriptType, const std::string& scriptBody)
        : type(scriptType), body(scriptBody)
    {}

    std::string type;
    std::string body;
};

// The grace periods of one kind of per-user/group quota.
class KRA_EXPORT KRAUGIDQuotaGracePeriod {
public:
    std::string type;
    int32_t inodes = 0;
    int32_t space = 0;
};

// The inode and space limits of one user or group.
class KRA_EXPORT KRAUGIDQuotaLimits {
public:
    std::string type;
    int32_t id = 0;
    KRAQuotaLimits diskinodes;
    KRAQuotaLimits diskspace;
};

// One violated formula: the parameters it found at fault, the formula's
// type, the message to show and the formula text.
class KRA_EXPORT KRAVEValidation {
public:
    std::vector<std::string> qosIds;
    std::string type;
    std::string warning;
    std::string formula;
};
