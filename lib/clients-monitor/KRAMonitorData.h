// The common base of every statistics record, and the tag that names a
// record's kind: the monitor operator that produces it, which is also the
// element under which a stored statistics log keeps it.
#pragma once

#include "common/Compiler.h"

#include <utility>

// A kind's name and its dictionary element number.
typedef std::pair<const char*, int> KRAMonitorTag;

// Records reach monitor handlers as a KRAMonitorData reference and are
// owned as KRAMonitorData pointers by stored-log lists, which delete them
// through this base.
class KRA_EXPORT KRAMonitorData {
public:
    virtual ~KRAMonitorData();
};

// The kinds in the order of the tag table.
enum class KRAMonitorKind {
    HWCPU,
    HWNet,
    HWDisk,
    HWLoadAvg,
    HWMemory,
    VECPU,
    VENet,
    VEQuota,
    VELoadAvg,
    UBCs,
    SystemInfo,
    VEStatus,
    Alerts,
};

// The tag of a kind: one constant object per kind for the life of the
// process, so every TAG() call returns the same pair.
KRA_EXPORT const KRAMonitorTag& kraMonitorTag(KRAMonitorKind kind);
