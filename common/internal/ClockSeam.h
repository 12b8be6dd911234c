// The seam of the libraries' clock (common/internal/Clock.h): its reading
// and its pause, each replaceable on its own. Tests put in a clock that only
// they move and pauses that return at once and are recorded; see
// tests/support/FakeClock.h.
//
// A clock put in by library code would move every timer and deadline of the
// agent: the header stops the build unless the includer defines
// KRA_TEST_SEAMS, which only the test support library (and so the test
// programs), the fuzz targets and the clock itself define.
//
// For the project's own libraries only: exported so that the test programs
// link, never installed.
#pragma once

#ifndef KRA_TEST_SEAMS
#error "common/internal/ClockSeam.h is a test seam: only tests and fuzz targets include it"
#endif

#include "common/internal/Clock.h"

namespace kracommon_clock {

using NowFunction = time_t (*)();
using SleepFunction = void (*)(unsigned int seconds);

// Puts replacement in place of now() (null: time() again) and returns the
// one it replaces (null for time()).
KRA_EXPORT NowFunction replaceNow(NowFunction replacement);

// Puts replacement in place of sleep() (null: the real pause again) and
// returns the one it replaces (null for the real pause).
KRA_EXPORT SleepFunction replaceSleep(SleepFunction replacement);

} // namespace kracommon_clock
