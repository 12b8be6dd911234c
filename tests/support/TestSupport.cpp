#include "support/TestSupport.h"

#include "support/ForkGate.h"

#include "common/internal/ChildCommand.h"
#include "common/internal/ReapedChildren.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace kratest {

namespace {

// Names the file a fresh copy creates when one of its cases enters.
constexpr char kFreshMark[] = "KRA_FRESH_PROCESS_MARK";

// An event loop running in the test process may reap the child first; its
// status is then kept in the reaped-children table.
int exitCodeOf(pid_t pid)
{
    int status = 0;
    for (;;) {
        pid_t ended;
        int error;
        {
            Parked parked;
            ended = waitpid(pid, &status, 0);
            error = errno;
        }
        if (ended >= 0)
            break;
        if (error == ECHILD && KRAReapedChildren::claim(pid, &status))
            break;
        if (error != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Drops the GTEST_ variables of the caller (its filter, its report file), so
// the copy runs only what it is told and writes no report over the caller's.
void dropTestVariables()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        if (strncmp(*entry, "GTEST_", 6) == 0)
            names.push_back(std::string(*entry, strcspn(*entry, "=")));
    }
    for (const std::string& name : names)
        unsetenv(name.c_str());
}

} // namespace

int runInChild(const std::function<void()>& body)
{
    fflush(nullptr);
    pid_t pid = forkChild();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        body();
        bool failed = ::testing::Test::HasFailure();
        fflush(nullptr);
        _exit(failed ? 1 : 0);
    }
    return exitCodeOf(pid);
}

int runInFreshProcess(const std::string& filter, const std::vector<std::string>& environment)
{
    TempDir dir;
    std::string mark = dir.file("entered");
    std::string filterFlag = "--gtest_filter=" + filter;
    fflush(nullptr);
    pid_t pid = forkChild();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        dropTestVariables();
        for (const std::string& entry : environment) {
            size_t equals = entry.find('=');
            if (equals == std::string::npos)
                unsetenv(entry.c_str());
            else
                setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
        setenv(kFreshMark, mark.c_str(), 1);
        execl("/proc/self/exe", "fresh", filterFlag.c_str(), "--gtest_brief=1", (char*)nullptr);
        _exit(127);
    }
    int code = exitCodeOf(pid);
    if (code == 0 && access(mark.c_str(), F_OK) != 0)
        return 126; // the filter matched no case meant for a fresh copy
    return code;
}

bool enteredFreshProcess()
{
    const char* mark = getenv(kFreshMark);
    return mark && writeFile(mark, "");
}

SystemPath::SystemPath()
{
    const char* path = getenv("PATH");
    m_hadPath = path != nullptr;
    m_savedPath = path ? path : "";
    setenv("PATH", kSystemPath, 1);
}

SystemPath::~SystemPath()
{
    if (m_hadPath)
        setenv("PATH", m_savedPath.c_str(), 1);
    else
        unsetenv("PATH");
}

TempDir::TempDir(Place place)
{
    const char* base = place == kInTmpDir ? getenv("TMPDIR") : nullptr;
    std::string templ = std::string(base && *base ? base : "/tmp") + "/kXXXXXX";
    char* made = mkdtemp(&templ[0]);
    if (made)
        m_path = made;
}

// The child only execs: the process may have other threads, and a child
// that did more (a setenv, an allocation) could find a lock of theirs held.
TempDir::~TempDir()
{
    if (m_path.empty())
        return;
    KRAChildCommand rm({"rm", "-rf", "--", m_path},
                       KRAChildCommand::environmentWith({std::string("PATH=") + kSystemPath}));
    pid_t pid = fork();
    if (pid == 0) {
        rm.exec();
        _exit(127);
    }
    int status;
    if (pid > 0)
        waitpid(pid, &status, 0);
}

int countOpenFds()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count - 1; // the descriptor of the listing itself
}

bool writeFile(const std::string& path, const std::string& text, int mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    fchmod(fd, mode);
    close(fd);
    return ok;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool pathExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

ino_t inodeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

} // namespace kratest
