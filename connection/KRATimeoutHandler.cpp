#include "connection/KRATimeoutHandler.h"

#include "connection/KRAEventLoop.h"

void KRATimeoutHandler::set(unsigned int period, long start)
{
    this->period = period;
    if (start != 0) {
        this->start = start;
        next = start;
    } else {
        next = KRAEventLoop::now() + period;
    }
}
