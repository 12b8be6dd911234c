#include "examples/agentd/AgentRoot.h"

#include "common/AgentPaths.h"
#include "sys/internal/PlatformPaths.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kraagentd_root {

namespace fs = std::filesystem;

namespace {

// Makes path and its parents and gives a new path mode. An existing
// directory keeps its mode: the checks of the variable and plug-in
// directories judge what their owner left, never a mode set here.
bool makeDirectory(const std::string& path, fs::perms mode)
{
    std::error_code error;
    if (fs::create_directories(path, error) && !error)
        fs::permissions(path, mode, error);
    if (error)
        fprintf(stderr, "kra_agentd: can't make %s: %s\n", path.c_str(), error.message().c_str());
    return !error;
}

bool copyWhenAbsent(const std::string& from, const std::string& to)
{
    std::error_code error;
    if (fs::exists(to, error))
        return true;
    fs::copy_file(from, to, error);
    if (!error)
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
    if (error)
        fprintf(stderr, "kra_agentd: can't copy %s to %s: %s\n", from.c_str(), to.c_str(),
                error.message().c_str());
    return !error;
}

bool touch(const std::string& path)
{
    std::error_code error;
    if (fs::exists(path, error))
        return true;
    std::ofstream made(path);
    return bool(made);
}

} // namespace

bool prepareAgentDirectories(const std::string& sample)
{
    const fs::perms privately = fs::perms::owner_all;
    const fs::perms shared = privately | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    return makeDirectory(getAgentEtcPath(""), privately) &&
           makeDirectory(getAgentVarPath(""), privately) &&
           makeDirectory(getAgentVarPath("plugins/"), shared) &&
           makeDirectory(getAgentVarPath("tmp/"), shared) &&
           copyWhenAbsent(sample, getAgentEtcPath("kragent.conf"));
}

bool variableDirectoryIsSafe()
{
    struct stat facts {};
    const char* path = getAgentVarPath("");
    if (lstat(path, &facts) != 0 || !S_ISDIR(facts.st_mode)) {
        fprintf(stderr, "kra_agentd: %s is not a directory\n", path);
        return false;
    }
    if (facts.st_uid != geteuid()) {
        fprintf(stderr, "kra_agentd: %s belongs to uid %u, not to us: refused\n", path,
                static_cast<unsigned>(facts.st_uid));
        return false;
    }
    if (facts.st_mode & (S_IWGRP | S_IWOTH)) {
        fprintf(stderr, "kra_agentd: %s may be written by group or others: refused\n", path);
        return false;
    }
    return true;
}

bool preparePlatformRoot(const std::string& sysRoot)
{
    krasys_paths::root = sysRoot;
    const std::string config = krasys_paths::onNode(krasys_paths::kKRConfig);
    const fs::perms shared = fs::perms::owner_all | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
    return makeDirectory(krasys_paths::onNode(krasys_paths::kKRScriptsDir), shared) &&
           touch(config);
}

void raiseDescriptorLimit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        fprintf(stderr, "kra_agentd: descriptor limit kept: %s\n", strerror(errno));
}

} // namespace kraagentd_root
