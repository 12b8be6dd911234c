// The client library's test switches: the paths of the host's tools, which
// tests point at fakes (see tests/lib/FakeKrctl.h).
//
// The header stops the build unless the includer defines KRA_TEST_SEAMS,
// which only the test support library (and so the test programs), the fuzz
// targets and the platform paths that own the switches define.
//
// For the project's own libraries only, and their tests: never installed.
#pragma once

#ifndef KRA_TEST_SEAMS
#error "lib/internal/TestSeams.h is a test seam: only tests and fuzz targets include it"
#endif

#include <string>

namespace kralib_paths {

// What krctlPath() and kraconPath() give (lib/internal/PlatformPaths.h).
extern std::string krctlTool;
extern std::string kraconTool;

} // namespace kralib_paths
