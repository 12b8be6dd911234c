// Pieces of the ssh tests: a private HOME (the key directory is computed once
// per process, so each test runs in a child of its own) and the peer program
// standing in for ssh, which records what it was given.
#pragma once

#include "CommandPipeTestSupport.h"

#include "connection/KRASshAddress.h"
#include "connection/internal/KeyDirectory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace sshtest {

// Runs body in a child whose HOME is a fresh temporary directory and whose PATH
// is the system's.
inline int inPrivateHome(const std::function<void(const kratest::TempDir&)>& body)
{
    return kratest::runInChild([&] {
        kratest::TempDir home;
        ASSERT_FALSE(home.path().empty());
        setenv("HOME", home.path().c_str(), 1);
        setenv("PATH", kratest::kSystemPath, 1); // ssh-keygen, rm in the password script
        unsetenv("DISPLAY");
        unsetenv("SSH_ASKPASS");
        body(home);
    });
}

// The body, a braced block, sees the directory as home.
#define EXPECT_IN_PRIVATE_HOME(...)                                                          \
    EXPECT_EQ(0, ::sshtest::inPrivateHome([&]([[maybe_unused]] const kratest::TempDir& home) \
                                              __VA_ARGS__))

// The peer program as ssh: it writes its arguments, environment and what the
// password script printed into a directory, then exits with status.
class FakeSsh {
public:
    explicit FakeSsh(int status = 0)
    {
        setenv("KRA_FAKE_SSH_DIR", m_dir.path().c_str(), 1);
        setenv("KRA_FAKE_SSH_EXIT", std::to_string(status).c_str(), 1);
        KRASshAddress::sshPath = cmdtest::peerPath();
    }
    ~FakeSsh() { unsetenv("KRA_FAKE_SSH_DIR"); }
    bool ran() const { return access(m_dir.file("argv").c_str(), F_OK) == 0; }
    std::vector<std::string> argv() const
    {
        std::string text = kratest::readFile(m_dir.file("argv"));
        std::vector<std::string> arguments;
        size_t start = 0;
        for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(text.substr(start, end - start));
        return arguments;
    }
    std::string environment() const { return kratest::readFile(m_dir.file("env")); }
    std::string password() const { return kratest::readFile(m_dir.file("password")); }

private:
    kratest::TempDir m_dir;
};

inline std::vector<std::string> joined(std::vector<std::string> head,
                                       const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The host-key and authentication options every ssh command line holds,
// whatever the address sets.
inline std::vector<std::string> hostOptions()
{
    return {"-o", "StrictHostKeyChecking accept-new",
            "-o", "CheckHostIP no",
            "-o", "UserKnownHostsFile=" + getKRDir() + "known_hosts",
            "-o", "PreferredAuthentications publickey,password,keyboard-interactive"};
}

// The arguments of ssh for a default address of user@host, up to the key path.
inline std::vector<std::string> defaultOptions()
{
    return joined(joined({"-C", "-q", "-T"}, hostOptions()),
                  {"-p", "22", "-i", getKRDir() + "key", "-2"});
}

// Files in the key directory whose names are not in keep.
inline std::vector<std::string> strayFiles(const std::vector<std::string>& keep = {})
{
    std::vector<std::string> found;
    std::string directory = getKRDir();
    if (DIR* dir = opendir(directory.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." &&
                std::find(keep.begin(), keep.end(), name) == keep.end())
                found.push_back(name);
        }
        closedir(dir);
    }
    return found;
}

} // namespace sshtest
