// Dictionary numbers of the elements the statistics parsers read, and the
// small readers they share: one typed value of a child, a child section read
// by a function with a climb back up on success, and the value blocks whose
// fields differ between the live form (cur) and the stored-log form (avg,
// min, max).
#pragma once

#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>

namespace kralib_monitor {

enum Element {
    EL_ALERTS = 1001,
    EL_VEID = 1002,
    EL_ALERT = 1003,
    EL_TIME = 1004,
    EL_TYPE = 1007,
    EL_ID = 1010,
    EL_USER = 1025,
    EL_NAME = 1026,
    EL_RUN = 1035,
    EL_ZOMBIE = 1036,
    EL_SLEEP = 1037,
    EL_UNINTERRUPT = 1038,
    EL_STOPPED = 1039,
    EL_TOTAL = 1040,
    EL_L1 = 1041,
    EL_L2 = 1042,
    EL_L3 = 1043,
    EL_SYSTEM = 1044,
    EL_NICE = 1045,
    EL_IDLE = 1046,
    EL_USED = 1058,
    EL_AVG = 1060,
    EL_MIN = 1061,
    EL_MAX = 1062,
    EL_START_TIME = 1063,
    EL_END_TIME = 1064,
    EL_CUR = 1065,
    EL_SOFT = 1066,
    EL_HARD = 1067,
    EL_LOAD_AVG = 1073,
    EL_PROCESSES = 1074,
    EL_CPU_LOAD = 1075,
    EL_USERS = 1076,
    EL_UPTIME = 1077,
    EL_MEMORY = 1078,
    EL_SWAP = 1079,
    EL_PROCESS = 1080,
    EL_PID = 1081,
    EL_PARAM = 1082,
    EL_PARAM_ID = 1083,
    EL_INTERVAL = 1086,
    EL_CLASS = 1094,
    EL_SERVICE = 1100,
    EL_PARTITION = 1115,
    EL_STATUS = 1192,
    EL_HW_CPU = 1228,
    EL_CPU = 1229,
    EL_HW_DISK = 1230,
    EL_DISKSPACE = 1231,
    EL_DISKINODES = 1232,
    EL_HW_LOAD_AVG = 1233,
    EL_HW_MEMORY = 1234,
    EL_HW_NET = 1308,
    EL_IFACE = 1309,
    EL_OLD = 1311,
    EL_NEW = 1312,
    EL_PS_INFO = 1380,
    EL_OK = 1404,
    EL_STATE = 1421,
    EL_SYSTEM_INFO = 1427,
    EL_UBCS = 1512,
    EL_UBC = 1514,
    EL_FAILS = 1515,
    EL_VMEMORY = 1516,
    EL_VE_CPU = 1544,
    EL_VE_LOAD_AVG = 1545,
    EL_VE_QUOTA = 1580,
    EL_VE_NET = 1583,
    EL_VE_STATUS = 1584,
    EL_STARVATION = 1586,
    EL_TRANSITION = 1588,
    EL_EVENT = 1612,
    EL_QUOTAUGIDLIMIT = 1715,
    EL_CPU_STATES = 1749,
};

// Reads a Value with get (the iterator call for its type) into out; 0, or -1
// with out untouched.
template <class Value, class Out, class Get>
int readWith(Out& out, Get get)
{
    Value value{};
    if (get(&value) != 0)
        return -1;
    out = std::move(value);
    return 0;
}

// Typed reads of the child id into out; 0, or -1 with out untouched.
inline int read(KRAMessageIterator* it, int id, int64_t& out)
{
    return readWith<long long>(out, [&](long long* v) { return it->getValueLongLong(v, id); });
}

inline int read(KRAMessageIterator* it, int id, int32_t& out)
{
    return readWith<int>(out, [&](int* v) { return it->getValue(v, id); });
}

inline int read(KRAMessageIterator* it, int id, double& out)
{
    return readWith<double>(out, [&](double* v) { return it->getValueDouble(v, id); });
}

inline int read(KRAMessageIterator* it, int id, std::string& out)
{
    return readWith<std::string>(out, [&](std::string* v) { return it->getValue(v, id); });
}

inline int readTime(KRAMessageIterator* it, int id, time_t& out)
{
    return readWith<long>(out, [&](long* v) { return it->getValueTime(v, id); });
}

// A value that may be missing: the field keeps what it held.
template <class V>
void readOptional(KRAMessageIterator* it, int id, V& out)
{
    read(it, id, out);
}

// Several required values of one element in order; stops at the first
// missing one.
template <class V>
int readAll(KRAMessageIterator* it, std::initializer_list<std::pair<int, V*>> fields)
{
    for (const std::pair<int, V*>& field : fields)
        if (read(it, field.first, *field.second) != 0)
            return -1;
    return 0;
}

// Runs section() inside the child id; -1 when the child is missing or
// section() fails. On success the cursor is back on the starting element.
using kralib_clients::inChild;

// As inChild, but a missing child is no failure (1: the child is absent).
template <class F>
int inOptionalChild(KRAMessageIterator* it, int id, F section)
{
    if (it->seek(id) != 0)
        return 1;
    if (section() != 0)
        return -1;
    it->seekUp();
    return 0;
}

// The fields of a value block that depend on the form: cur in the live
// form, avg, min and max in the stored-log form; each required.
template <class Block>
int readFormValues(KRAMessageIterator* it, Block& block, bool live)
{
    if (live)
        return read(it, EL_CUR, block.cur);
    return readAll<decltype(block.avg)>(
        it, {{EL_AVG, &block.avg}, {EL_MIN, &block.min}, {EL_MAX, &block.max}});
}

} // namespace kralib_monitor
