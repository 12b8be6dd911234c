// Directory listings and what /proc lists of a process (its open descriptors
// and its children). Kept apart from the rest of the test support, which
// needs GoogleTest, so that the benchmarks can use them too.
#include "support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kratest {

std::vector<std::string> directoryEntries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<int> openDescriptors(pid_t pid)
{
    std::vector<int> fds;
    for (const std::string& name : directoryEntries("/proc/" + std::to_string(pid) + "/fd"))
        fds.push_back(atoi(name.c_str()));
    // The listing's own descriptor is gone once it is read.
    if (pid == getpid())
        fds.erase(std::remove_if(fds.begin(), fds.end(),
                                 [](int fd) { return fcntl(fd, F_GETFD) < 0; }),
                  fds.end());
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    for (const std::string& task : directoryEntries(tasks)) {
        std::ifstream list(tasks + task + "/children");
        for (pid_t child; list >> child;)
            children.push_back(child);
    }
    std::sort(children.begin(), children.end());
    return children;
}

} // namespace kratest
