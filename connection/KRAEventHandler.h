// Receiver of caught signals: the event loop installs its catcher for the
// signals a handler is registered for and calls process() on the loop thread.
#pragma once

#include "common/Compiler.h"

#include <signal.h>

class KRA_EXPORT KRAEventHandler {
public:
    KRAEventHandler() : installed(false) { sigemptyset(&action.sa_mask); }
    virtual ~KRAEventHandler() {}

    // Runs once per dispatched signal; does nothing by default.
    virtual void process() {}

    struct sigaction action = {};
    bool installed;
};
