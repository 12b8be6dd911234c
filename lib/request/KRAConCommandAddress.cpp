/*
 * Builds one krctl exec 1 kracon invocation in two forms, a single string for logs and an argv
 * vector, both reading tool paths that tests can redirect.
 */
#include "lib/request/KRAConCommandAddress.h"

#include "lib/internal/PlatformPaths.h"

std::string KRAConCommandAddress::getAddress()
{
    return std::string();
}

std::string KRAConCommandAddress::getCommand(const std::string&)
{
    return kralib_paths::krctlPath() + " exec 1 " + kralib_paths::kraconPath();
}

int KRAConCommandAddress::getArguments(const std::string&, std::vector<std::string>& argv)
{
    argv = {kralib_paths::krctlPath(), "exec", "1", kralib_paths::kraconPath()};
    return 0;
}
