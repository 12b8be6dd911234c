// Receiver of descriptor readiness from the event loop: pipes and listeners
// register one per descriptor and get read and write events on the loop thread.
#pragma once

#include "common/Compiler.h"

class KRA_EXPORT KRAIOHandler {
public:
    virtual ~KRAIOHandler() {}
    // Called when fd is readable or writable; the loop ignores the result.
    virtual int readEvent(int fd) = 0;
    virtual int writeEvent(int fd) = 0;
    virtual void closeHandle(int fd) { (void)fd; }
};
