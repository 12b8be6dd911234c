#include "sys/internal/PlatformPaths.h"

namespace krasys_paths {

std::string root;

std::string onNode(const char* path)
{
    return root + path;
}

} // namespace krasys_paths
