// Pieces of the ssh tests: a private HOME (the key directory is computed once
// per process, so each test runs in a child of its own), the peer program
// standing in for ssh, which records what it was given, and a real OpenSSH
// server on 127.0.0.1 with the ssh client that reads only its own options.
#pragma once

#include "CommandPipeTestSupport.h"

#include "connection/KRASshAddress.h"
#include "connection/internal/ChildProcess.h"
#include "connection/internal/KeyDirectory.h"
#include "connection/internal/SshConfigWords.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // The arguments after the program's own path: what the caller chose.
    std::vector<std::string> options() const
    {
        std::vector<std::string> all = argv();
        return all.empty() ? all : std::vector<std::string>(all.begin() + 1, all.end());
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

// The known-hosts option of the key directory's file, as ssh is given it.
inline std::string knownHostsOption()
{
    return kraconnection_ssh::knownHostsOption(getKRDir() + "known_hosts");
}

// The host-key and authentication options every ssh command line holds,
// whatever the address sets.
inline std::vector<std::string> hostOptions()
{
    return {"-o", "StrictHostKeyChecking accept-new",
            "-o", "CheckHostIP no",
            "-o", knownHostsOption(),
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

inline std::string runAndWait(const std::vector<std::string>& argv)
{
    ChildProcess::Setup setup;
    setup.nullStdin = true;
    pid_t pid = ChildProcess::spawn(argv, ChildProcess::environmentWith({}), setup);
    int status = -1;
    if (pid < 0 || ChildProcess::waitFor(pid, 60, &status) != 1 || status != 0)
        return argv[0] + " failed";
    return "";
}

inline int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

inline bool accepting(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// sshd with its configuration, host key and authorized keys in a temporary
// directory: key logins only, no PAM, and every session runs the peer.
// sshd insists on its privilege separation directory /run/sshd; where that
// is missing, the server runs in a mount namespace of its own with a private
// /run, so nothing is written into the real one.
//
// With logins set it takes passwords instead (root too) and every session
// runs logins.forceCommand: in its mount namespace the fixture copies of
// passwd, group and shadow are bound over the machine's, so the users and
// the password exist for this server alone. Root only.
class TestSshd {
public:
    // The password mode's accounts and session.
    struct Logins {
        std::string passwd, group, shadow;     // the files' whole texts
        std::vector<std::string> forceCommand; // what every session runs, one word an entry
    };

    explicit TestSshd(const kratest::TempDir& dir) : m_dir(dir), m_port(freePort()) {}
    ~TestSshd() { stop(); }

    int port() const { return m_port; }
    std::string hostKey() const { return m_dir.file("host_key"); }

    // A fresh host key: the server presents a new identity at its next start.
    std::string newHostKey()
    {
        unlink(hostKey().c_str());
        unlink((hostKey() + ".pub").c_str());
        return runAndWait({"ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", hostKey()});
    }

    // "" when the server accepts connections, else why it could not start.
    std::string start(const std::string& authorizedKey)
    {
        if (!kratest::writeFile(m_dir.file("authorized_keys"), authorizedKey + "\n", 0600))
            return "cannot write the server files";
        return startWith("PubkeyAuthentication yes\n"
                         "PasswordAuthentication no\n"
                         "PermitRootLogin prohibit-password\n"
                         "ForceCommand " +
                         shellCommand({cmdtest::peerPath(), "reply"}) + "\n");
    }

    // The password mode: "" when the server accepts connections, else why
    // it could not start (also when this process is not root).
    std::string start(const Logins& logins)
    {
        if (geteuid() != 0)
            return "password logins need root";
        if (!writeAccounts(logins))
            return "cannot write the account files";
        return startWith("PubkeyAuthentication no\n"
                         "PasswordAuthentication yes\n"
                         "PermitRootLogin yes\n"
                         "ForceCommand " +
                         shellCommand(logins.forceCommand) + "\n");
    }

    // ---- key logins with the fixture accounts
    // Key logins as in start(authorizedKey), with logins' account files
    // bound and its forced command; the password lines are not used. Root
    // only.
    std::string start(const std::string& authorizedKey, const Logins& logins)
    {
        if (geteuid() != 0)
            return "fixture accounts need root";
        if (!kratest::writeFile(m_dir.file("authorized_keys"), authorizedKey + "\n", 0600) ||
            !writeAccounts(logins))
            return "cannot write the server files";
        return startWith("PubkeyAuthentication yes\n"
                         "PasswordAuthentication no\n"
                         "PermitRootLogin prohibit-password\n"
                         "ForceCommand " +
                         shellCommand(logins.forceCommand) + "\n");
    }
    // The account files the server's mount namespace binds over the machine's.
    bool writeAccounts(const Logins& logins)
    {
        m_accounts = kratest::writeFile(m_dir.file("passwd"),
                                        withRootHome(logins.passwd, m_dir.path())) &&
                     kratest::writeFile(m_dir.file("group"), logins.group) &&
                     kratest::writeFile(m_dir.file("shadow"), logins.shadow, 0600);
        return m_accounts;
    }
    // Listens on port instead of a free one (in a network namespace of the
    // caller's, where the port is surely free); before start().
    void usePort(int port) { m_port = port; }
    // ---- end of key logins with the fixture accounts

    // The configuration shared by both modes, then the mode's lines.
    std::string startWith(const std::string& modeLines)
    {
        if (m_port < 0)
            return "no free port";
        if (access(hostKey().c_str(), F_OK) != 0) {
            std::string failed = newHostKey();
            if (!failed.empty())
                return failed;
        }
        std::string config = "ListenAddress 127.0.0.1:" + std::to_string(m_port) + "\n" +
                             "HostKey " + kraconnection_ssh::configWord(hostKey()) + "\n" +
                             "PidFile " + kraconnection_ssh::configWord(m_dir.file("sshd.pid")) +
                             "\n" + "AuthorizedKeysFile " +
                             kraconnection_ssh::configPath(m_dir.file("authorized_keys")) + "\n" +
                             "KbdInteractiveAuthentication no\n"
                             "UsePAM no\n"
                             "StrictModes no\n" +
                             modeLines;
        if (!kratest::writeFile(m_dir.file("sshd_config"), config))
            return "cannot write the server files";
        std::string log = m_dir.file("sshd.log");
        std::string configPath = m_dir.file("sshd_config");
        std::string accounts = m_accounts ? m_dir.path() : std::string();
        m_pid = fork();
        if (m_pid == 0)
            runServer(configPath, log, accounts);
        if (m_pid < 0)
            return "fork failed";
        double deadline = cmdtest::now() + 15;
        while (cmdtest::now() < deadline) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return "sshd ended at once: " + kratest::readFile(log);
            }
            if (accepting(m_port))
                return "";
            usleep(20000);
        }
        return "sshd does not accept connections: " + kratest::readFile(log);
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    // The line sshd hands the user's shell (-c) for a session: each word
    // quoted, so paths with blanks or shell characters stay one word.
    static std::string shellCommand(const std::vector<std::string>& words)
    {
        std::string line;
        for (const std::string& word : words)
            line += (line.empty() ? "" : " ") + KeyDirectory::shellQuote(word);
        return line;
    }
    // passwd with root's home moved to home: a session's shell started by
    // sshd reads the home's ~/.bashrc, and the machine's own (a version
    // manager's set-up, say) would cost seconds per session.
    static std::string withRootHome(const std::string& passwd, const std::string& home)
    {
        std::string result;
        for (size_t start = 0, end; start < passwd.size(); start = end + 1) {
            end = passwd.find('\n', start);
            if (end == std::string::npos)
                end = passwd.size();
            std::string line = passwd.substr(start, end - start);
            // name:password:uid:gid:comment:home:shell; the home starts
            // after the fifth colon.
            size_t homeAt = 0;
            for (int colon = 0; colon < 5 && homeAt != std::string::npos; ++colon) {
                homeAt = line.find(':', homeAt);
                if (homeAt != std::string::npos)
                    ++homeAt;
            }
            size_t homeEnd = homeAt == std::string::npos ? homeAt : line.find(':', homeAt);
            if (line.compare(0, 5, "root:") == 0 && homeEnd != std::string::npos)
                line = line.substr(0, homeAt) + home + line.substr(homeEnd);
            result += line + "\n";
        }
        return result;
    }

    // accounts: the directory whose passwd, group and shadow stand in for
    // the machine's in the server's mount namespace; empty for none.
    [[noreturn]] static void runServer(const std::string& config, const std::string& log,
                                       const std::string& accounts)
    {
        // The server goes with the test even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0)
            dup2(fd, STDERR_FILENO);
        bool privateRun = access("/run/sshd", F_OK) != 0;
        if (privateRun || !accounts.empty()) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                dprintf(STDERR_FILENO, "no mount namespace for sshd: %s\n", strerror(errno));
                _exit(1);
            }
        }
        if (privateRun && (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
                           mkdir("/run/sshd", 0755) != 0)) {
            dprintf(STDERR_FILENO, "no private /run/sshd for sshd: %s\n", strerror(errno));
            _exit(1);
        }
        for (const char* name : {"passwd", "group", "shadow"}) {
            if (accounts.empty())
                break;
            std::string fixture = accounts + "/" + name;
            std::string machine = std::string("/etc/") + name;
            if (mount(fixture.c_str(), machine.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                dprintf(STDERR_FILENO, "cannot bind %s: %s\n", machine.c_str(), strerror(errno));
                _exit(1);
            }
        }
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(),
              static_cast<char*>(nullptr));
        dprintf(STDERR_FILENO, "cannot run /usr/sbin/sshd: %s\n", strerror(errno));
        _exit(1);
    }

    const kratest::TempDir& m_dir;
    int m_port;
    pid_t m_pid = -1;
    bool m_accounts = false; // the password mode's account files are bound
};

inline std::string currentUser()
{
    struct passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : "root";
}

// ssh reading only the options it is given: neither the machine's client
// configuration nor the user's ~/.ssh (which it would otherwise create).
inline std::string isolatedSsh(const kratest::TempDir& dir)
{
    std::string wrapper = dir.file("ssh");
    kratest::writeFile(
        wrapper, "#!/bin/sh\nexec '" + ChildProcess::findProgram("ssh") + "' -F /dev/null \"$@\"\n",
        0755);
    return wrapper;
}

} // namespace sshtest
