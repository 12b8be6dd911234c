#include "lib/internal/PlatformPaths.h"

namespace kralib_paths {

std::string krctlPath = "/usr/sbin/krctl";
std::string kraconPath = "/usr/sbin/kracon";

} // namespace kralib_paths
