// The services' test switch: how long a service's status script has to
// print its first line, which tests shorten so that a script that stays
// silent costs them a second, not ten.
//
// The header stops the build unless the includer defines KRA_TEST_SEAMS,
// which only the test support library (and so the test programs), the fuzz
// targets and the status check that owns the switch define.
//
// For the project's own libraries only, and their tests: never installed.
#pragma once

#ifndef KRA_TEST_SEAMS
#error "sys/services/internal/TestSeams.h is a test seam: only tests and fuzz targets include it"
#endif

namespace krasys_services {

// Seconds a status script has to print its first line (10).
extern int firstLineWait;

} // namespace krasys_services
