/*
 * Keeps the node prefix in one process-wide string that onNode prepends to a fixed path; a null
 * prefix clears it.
 */
#include "sys/internal/PlatformPaths.h"

namespace krasys_paths {

namespace {

std::string nodeRoot;

} // namespace

const std::string& root()
{
    return nodeRoot;
}

void setRoot(const char* prefix)
{
    nodeRoot = prefix ? prefix : "";
}

std::string onNode(const char* path)
{
    return nodeRoot + path;
}

} // namespace krasys_paths
