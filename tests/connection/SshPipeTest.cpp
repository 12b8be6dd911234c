// The ssh pipe: what it gives ssh (against a stand-in that records it), and
// a real exchange with an OpenSSH server started on 127.0.0.1 for the test,
// including the refusal of a host key that changed.
#include "SshTestSupport.h"

#include "common/ErrorMessage.h"
#include "connection/KRASshPipe.h"
#include "connection/internal/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using cmdtest::Held;
using cmdtest::Recorder;
using sshtest::FakeSsh;

namespace {

// The exit code a test child uses to say the server could not start.
const int kSkipStatus = 77;

KRASshAddress addressOf(const std::string& user, const std::string& host)
{
    KRASshAddress address;
    address.user = user;
    address.host = host;
    return address;
}

// Connects, lets the stand-in run to its end and closes: the wait status.
int runToEnd(KRASshPipe* pipe, KRASshAddress& address)
{
    if (pipe->connect(address) != 0)
        return -1000;
    EXPECT_EQ(-1, cmdtest::readUntil(pipe, [] { return false; }));
    pipe->close(-1);
    int status = -1;
    EXPECT_EQ(0, pipe->getExitCode(&status));
    return status;
}

TEST(SshPipe, GivesSshItsOptionsAndThePasswordScriptThroughItsEnvironment)
{
    EXPECT_IN_PRIVATE_HOME({
        FakeSsh ssh(7);
        KRASshAddress address = addressOf("root", "node1");
        address.password = "p'a\"s$s`w\\o r;d$(id)";
        Held<KRASshPipe> pipe(new KRASshPipe);
        int status = runToEnd(pipe.get(), address);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(7, WEXITSTATUS(status));

        // The output form is not fixed: the peer is asked for binary packets.
        EXPECT_EQ(sshtest::joined(sshtest::joined({cmdtest::peerPath()}, sshtest::defaultOptions()),
                                  {"root@node1", "binary"}),
                  ssh.argv());
        EXPECT_EQ(address.password + "\n", ssh.password());
        EXPECT_EQ("SSH_ASKPASS=" + pipe->getScriptPath() + "\nDISPLAY=dummy\nmode=500\n",
                  ssh.environment());
        EXPECT_EQ(0u, pipe->getScriptPath().find(getKRDir()));
        EXPECT_EQ(nullptr, getenv("SSH_ASKPASS"));
        EXPECT_EQ(nullptr, getenv("DISPLAY"));
        EXPECT_TRUE(sshtest::strayFiles().empty()); // the script removed itself
        EXPECT_TRUE(pipe->getAddress().binary);
        EXPECT_EQ(getKRDir() + "key", pipe->getAddress().keyPath); // not quoted
    });
}

TEST(SshPipe, TextOutputAsksForNoRemoteCommandAndKeepsADisplay)
{
    EXPECT_IN_PRIVATE_HOME({
        FakeSsh ssh;
        setenv("DISPLAY", ":5", 1);
        KRASshAddress address = addressOf("root", "node1");
        address.binary = true;
        Held<KRASshPipe> pipe(new KRASshPipe);
        pipe->setMessageType(false);
        runToEnd(pipe.get(), address);
        EXPECT_EQ("root@node1", ssh.argv().back());
        EXPECT_NE(std::string::npos, ssh.environment().find("\nDISPLAY=:5\n"));
        EXPECT_FALSE(pipe->getAddress().binary);
    });
}

TEST(SshPipe, BadHostOrUserNeverReachesAProgram)
{
    EXPECT_IN_PRIVATE_HOME({
        FakeSsh ssh;
        const char* hosts[] = {"node1;touch /tmp/kra-pwned", "-oProxyCommand=touch", "a b"};
        for (const char* host : hosts) {
            KRASshAddress address = addressOf("root", host);
            Held<KRASshPipe> pipe(new KRASshPipe);
            EXPECT_EQ(-1, pipe->connect(address));
            EXPECT_NE(std::string::npos, std::string(getErrorMessage()).find("invalid ssh host"));
            EXPECT_EQ(0, pipe->getChild());
        }
        KRASshAddress address = addressOf("-oProxyCommand=x", "node1");
        Held<KRASshPipe> pipe(new KRASshPipe);
        EXPECT_EQ(-1, pipe->connect(address));
        EXPECT_FALSE(ssh.ran());
        EXPECT_TRUE(sshtest::strayFiles().empty());
    });
}

TEST(SshPipe, DestructorRemovesAScriptSshDidNotRun)
{
    EXPECT_IN_PRIVATE_HOME({
        FakeSsh ssh;
        setenv("KRA_FAKE_SSH_NO_ASKPASS", "1", 1);
        KRASshAddress address = addressOf("root", "node1");
        std::string script;
        {
            Held<KRASshPipe> pipe(new KRASshPipe);
            runToEnd(pipe.get(), address);
            script = pipe->getScriptPath();
            EXPECT_EQ(std::vector<std::string>{script.substr(getKRDir().size())},
                      sshtest::strayFiles());
        }
        EXPECT_TRUE(sshtest::strayFiles().empty());
    });
}

TEST(SshPipe, RefusesAnUnsafeKeyDirectory)
{
    EXPECT_IN_PRIVATE_HOME({
        FakeSsh ssh;
        std::string directory = getKRDir();
        ASSERT_EQ(0, chmod(directory.c_str(), 0777));
        KRASshAddress address = addressOf("root", "node1");
        Held<KRASshPipe> pipe(new KRASshPipe);
        EXPECT_EQ(-1, pipe->connect(address));
        EXPECT_FALSE(ssh.ran());
    });
}

// ---- a real OpenSSH server ----

std::string runAndWait(const std::vector<std::string>& argv)
{
    ChildProcess::Setup setup;
    setup.nullStdin = true;
    pid_t pid = ChildProcess::spawn(argv, ChildProcess::environmentWith({}), setup);
    int status = -1;
    if (pid < 0 || ChildProcess::waitFor(pid, 60, &status) != 1 || status != 0)
        return argv[0] + " failed";
    return "";
}

int freePort()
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

bool accepting(int port)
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
class TestSshd {
public:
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
        if (m_port < 0)
            return "no free port";
        if (access(hostKey().c_str(), F_OK) != 0) {
            std::string failed = newHostKey();
            if (!failed.empty())
                return failed;
        }
        std::string config = "ListenAddress 127.0.0.1:" + std::to_string(m_port) + "\n" +
                             "HostKey " + hostKey() + "\n" + "PidFile " + m_dir.file("sshd.pid") +
                             "\n" + "AuthorizedKeysFile " + m_dir.file("authorized_keys") + "\n" +
                             "PubkeyAuthentication yes\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "UsePAM no\n"
                             "PermitRootLogin prohibit-password\n"
                             "StrictModes no\n"
                             "ForceCommand \"" +
                             cmdtest::peerPath() + "\" reply\n";
        if (!kratest::writeFile(m_dir.file("sshd_config"), config) ||
            !kratest::writeFile(m_dir.file("authorized_keys"), authorizedKey + "\n", 0600))
            return "cannot write the server files";
        std::string log = m_dir.file("sshd.log");
        std::string configPath = m_dir.file("sshd_config");
        m_pid = fork();
        if (m_pid == 0)
            runServer(configPath, log);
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
    [[noreturn]] static void runServer(const std::string& config, const std::string& log)
    {
        // The server goes with the test even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0)
            dup2(fd, STDERR_FILENO);
        if (access("/run/sshd", F_OK) != 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 ||
                mkdir("/run/sshd", 0755) != 0) {
                dprintf(STDERR_FILENO, "no private /run/sshd for sshd: %s\n", strerror(errno));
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
};

std::string currentUser()
{
    struct passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : "root";
}

// ssh reading only the options it is given: neither the machine's client
// configuration nor the user's ~/.ssh (which it would otherwise create).
std::string isolatedSsh(const kratest::TempDir& dir)
{
    std::string wrapper = dir.file("ssh");
    kratest::writeFile(
        wrapper, "#!/bin/sh\nexec '" + ChildProcess::findProgram("ssh") + "' -F /dev/null \"$@\"\n",
        0755);
    return wrapper;
}

// One request on the pipe and the peer's answer to it.
Recorder::Reply exchange(KRASshPipe* pipe)
{
    Held<Recorder> recorder(new Recorder);
    cmdtest::send(pipe, recorder.get());
    EXPECT_EQ(0, cmdtest::readUntil(pipe, [&] { return !recorder->replies.empty(); }));
    return recorder->replies.empty() ? Recorder::Reply() : recorder->replies[0];
}

void exchangeWithRealServer(const kratest::TempDir& home)
{
    if (access("/usr/sbin/sshd", X_OK) != 0)
        _exit(kSkipStatus);
    KRASshAddress::sshPath = isolatedSsh(home);
    KRASshAddress address = addressOf(currentUser(), "127.0.0.1");
    address.keyType = 2; // this OpenSSH refuses DSA keys
    address.password = "never asked";
    ASSERT_EQ(0, address.generateKeys()) << getErrorMessage();
    std::string key;
    ASSERT_EQ(0, address.getPublicKey(&key));

    TestSshd server(home);
    std::string failure = server.start(key);
    if (!failure.empty()) {
        fprintf(stderr, "skipped: %s\n", failure.c_str());
        _exit(kSkipStatus);
    }
    address.port = server.port();

    {
        // Form not fixed: text first, the peer told to answer in binary; the
        // first answer switches this side to binary packets too.
        Held<KRASshPipe> pipe(new KRASshPipe);
        ASSERT_EQ(0, pipe->connect(address)) << getErrorMessage();
        Recorder::Reply first = exchange(pipe.get());
        EXPECT_EQ("peer", first.origin);
        EXPECT_EQ("text", first.target);
        EXPECT_EQ("binary", first.session);
        EXPECT_EQ("binary", exchange(pipe.get()).target);
        EXPECT_EQ(0, pipe->close(0));
    }
    std::string knownHosts = kratest::readFile(KRASshAddress::knownHostsPath());
    EXPECT_EQ(0u, knownHosts.find("[127.0.0.1]:" + std::to_string(server.port()) + " ssh-ed25519 "))
        << knownHosts;
    {
        Held<KRASshPipe> pipe(new KRASshPipe);
        pipe->setMessageType(false);
        ASSERT_EQ(0, pipe->connect(address)) << getErrorMessage();
        Recorder::Reply reply = exchange(pipe.get());
        EXPECT_EQ("text", reply.target);
        EXPECT_EQ("", reply.session);
        EXPECT_EQ("text", exchange(pipe.get()).target);
    }

    // The same address presents another host key: ssh refuses the link.
    server.stop();
    ASSERT_EQ("", server.newHostKey());
    failure = server.start(key);
    ASSERT_EQ("", failure);
    {
        Held<KRASshPipe> pipe(new KRASshPipe);
        ASSERT_EQ(0, pipe->connect(address));
        EXPECT_EQ(-1, cmdtest::readUntil(pipe.get(), [] { return false; }));
        pipe->close(-1);
        int status = 0;
        ASSERT_EQ(0, pipe->getExitCode(&status));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(255, WEXITSTATUS(status));
    }
    EXPECT_EQ(knownHosts, kratest::readFile(KRASshAddress::knownHostsPath()));
    server.stop();
    EXPECT_TRUE(sshtest::strayFiles({"key", "key.pub", "known_hosts"}).empty());
}

TEST(SshPipe, ExchangesMessagesWithARealServerAndRefusesAChangedHostKey)
{
    int result = sshtest::inPrivateHome(exchangeWithRealServer);
    if (result == kSkipStatus)
        GTEST_SKIP() << "sshd cannot start on this machine (see the message above)";
    EXPECT_EQ(0, result);
}

} // namespace
