// One VE status change as the client VE cache receives and reports it.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVEStatus.h"

// A new record names no VE and has both statuses nonexistent with no
// transition, so whatever a message leaves out reads as nonexistent.
struct KRA_EXPORT KRAStatusChangeType {
    int veid = 0;
    KRAVEStatus oldStatus{1, 0};
    KRAVEStatus newStatus{1, 0};
};
