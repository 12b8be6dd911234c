// A timer of the event loop: once (leaves the queue when it fires) or
// periodic (put back at the next period boundary), with whole-second resolution.
#pragma once

#include "common/Compiler.h"

#include <ctime>

class KRA_EXPORT KRATimeoutHandler {
public:
    KRATimeoutHandler() : once(true), next(0), start(0), period(0) {}
    virtual ~KRATimeoutHandler() {}

    // Runs on the loop thread when the timer is due. lateness: seconds past
    // the due time; missed: whole periods that passed unseen.
    virtual void timeoutEvent(long lateness, unsigned int missed) = 0;

    // Stores the period; a non-zero startAt is an absolute second to fire
    // at, otherwise the timer becomes due period seconds from now.
    void set(unsigned int newPeriod, long startAt);

    bool once;
    time_t next;
    long start;
    unsigned int period;
};
