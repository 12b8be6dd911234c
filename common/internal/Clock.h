// The wall clock and the pause the libraries read time through: the event
// loop's timers, the node's process-listing cache, the SQL base's connection
// deadline, the system layer's retries against a busy device, the VE cache's
// modification stamps and the distribution copy's settling wait. One clock,
// so that a test that moves it (common/internal/ClockSeam.h) moves it for
// all of them, and nothing waits for real seconds while a test runs.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <ctime>

namespace kracommon_clock {

// Seconds since the epoch, as time().
KRA_EXPORT time_t now();

// Pauses the calling thread for seconds; a signal that ends the sleep early
// does not shorten the pause: it sleeps again for what is left.
KRA_EXPORT void sleep(unsigned int seconds);

} // namespace kracommon_clock
