// The records of the log and operations database client: a statistics log
// selection with its classes, the question and answer of a VE ranking, and
// the selection of operations history records. Plain values; a field that
// holds its "not given" value is not sent.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// One class of statistics to log, with its parameters in order.
class KRA_EXPORT KRALogClass {
public:
    explicit KRALogClass(const std::string& className = std::string()) : name(className) {}

    std::string name;
    std::vector<std::string> parameters;
};

// The selection of one statistics log.
class KRA_EXPORT KRALogInfo {
public:
    static constexpr time_t kNoEndTime = 0x7fffffff;

    IDRangeArray veIds;
    std::vector<KRALogClass> classes;
    time_t startTime = 0;        // 0: not given
    time_t endTime = kNoEndTime; // kNoEndTime: not given
    int period = 0;              // 0: not given
};

// The question of a VE ranking by one statistics parameter.
class KRA_EXPORT KRATopInfo {
public:
    std::string parameter;
    int count = 0;
    time_t startTime = 0;                    // 0: not given
    time_t endTime = KRALogInfo::kNoEndTime; // not given
    bool descending = false;
    bool includeSve = false;
};

// One ranked entry.
class KRA_EXPORT KRATopSet {
public:
    int veid = 0;
    int64_t value = 0;
};

// The answer of a ranking: the entries in answer order and the total.
class KRA_EXPORT KRATopSetContType {
public:
    std::vector<KRATopSet> sets;
    int64_t total = 0;
};

// The selection of operations history records.
class KRA_EXPORT KRAOpsGetOptions {
public:
    static constexpr int kNoRecords = 0x7fffffff;

    IDRangeArray veIds;                      // empty: not given
    time_t startTime = 0;                    // 0: not given
    time_t endTime = KRALogInfo::kNoEndTime; // not given
    int records = kNoRecords;                // not given
    bool status = false;
    bool current = false;
    std::string op; // empty: not given
    std::string id; // empty: not given
};
