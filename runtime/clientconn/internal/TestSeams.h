// The stream hand-over's test switch: how long a client connection waits
// for the one byte of a type 2 client and for an operator's result once it
// is readable. Tests shorten it so that a peer that never answers costs them
// a second, not thirty.
//
// The header stops the build unless the includer defines KRA_TEST_SEAMS,
// which only the test support library (and so the test programs), the fuzz
// targets and the hand-over that owns the switch define.
//
// For the project's own libraries only, and their tests: never installed.
#pragma once

#ifndef KRA_TEST_SEAMS
#error \
    "runtime/clientconn/internal/TestSeams.h is a test seam: only tests and fuzz targets include it"
#endif

namespace kra_connection {

// Milliseconds of the hand-over's waits
// (KRAStreamExecSpecial::kDefaultWaitBoundMs).
extern int streamWaitBoundMs;

} // namespace kra_connection
