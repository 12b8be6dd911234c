#include "lib/internal/PlatformPaths.h"

// The paths own their test switches, so this is the one source of the
// client library that defines the macro the seam's header asks for.
#define KRA_TEST_SEAMS
#include "lib/internal/TestSeams.h"

namespace kralib_paths {

std::string krctlTool = "/usr/sbin/krctl";
std::string kraconTool = "/usr/sbin/kracon";

const std::string& krctlPath()
{
    return krctlTool;
}

const std::string& kraconPath()
{
    return kraconTool;
}

} // namespace kralib_paths
