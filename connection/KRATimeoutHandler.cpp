#include "connection/KRATimeoutHandler.h"

#include "connection/KRAEventLoop.h"

// Sets the period and the next due second; start changes only when startAt is non-zero.
void KRATimeoutHandler::set(unsigned int newPeriod, long startAt)
{
    period = newPeriod;
    if (startAt != 0) {
        start = startAt;
        next = startAt;
    } else {
        next = KRAEventLoop::now() + newPeriod;
    }
}
