// The state of a VE and the transition it is going through.
#pragma once

#include "common/Compiler.h"

#include <cstdint>

// State codes: 0 undefined, 1 nonexistent, 2 configured, 3 down, 4 mounted,
// 5 running; 256 is added for a VE in repair mode. Transition 0 is none.
class KRA_EXPORT KRAVEStatus {
public:
    KRAVEStatus(int stateCode = 0, int transitionCode = 0)
        : state(stateCode), transition(transitionCode)
    {}
    KRAVEStatus(const KRAVEStatus&) = default;
    KRAVEStatus& operator=(const KRAVEStatus&) = default;
    virtual ~KRAVEStatus() = default;

    // Down, mounted or running, with or without the repair value; a
    // configured VE does not count as existing.
    virtual bool isExisted() const { return state > 2; }
    // The repair value does not matter: a running VE in repair runs.
    bool isRunning() const { return (state & 0xff) == 5; }
    bool isMounted() const { return (state & 0xff) > 3; }
    // Not there and nothing under way (a VE being created is not absent).
    bool isAbsent() const { return state <= 2 && transition == 0; }

    int32_t state;
    int32_t transition;
};
