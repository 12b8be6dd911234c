// The ssh pipe: what it gives ssh (against a stand-in that records it), and
// a real exchange with an OpenSSH server started on 127.0.0.1 for the test,
// including the refusal of a host key that changed.
#include "SshTestSupport.h"

#include "common/ErrorMessage.h"
#include "connection/KRASshPipe.h"
#include "connection/internal/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

using cmdtest::Held;
using cmdtest::Recorder;
using sshtest::FakeSsh;

namespace {

// The exit code a test child uses to say the server could not start.
const int kSkipStatus = 77;

// Same as sshAddressOf in the address tests: only user and host set, every other field at its
// default.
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
    // -1000 marks a failed connect and is distinct from the -1 that status holds when no exit code
    // is read.
    if (pipe->connect(address) != 0)
        return -1000;
    EXPECT_EQ(-1, cmdtest::readUntil(pipe, [] { return false; }));
    pipe->close(-1);
    // getExitCode fills status with the raw wait status, which callers decode with WIFEXITED and
    // WEXITSTATUS.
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

// setMessageType(false) clears the address's binary flag even though the caller set it, so ssh
// gets no remote command after root@node1. A DISPLAY already set (":5") is passed on rather than
// replaced by "dummy".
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

// A bad host or user fails in connect before any child exists (getChild stays 0), so no program
// starts and no password script is written.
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

// With KRA_FAKE_SSH_NO_ASKPASS set, the script is still in the key directory after ssh has ended.
// Only destroying the pipe at the end of the block removes it.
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

// A key directory open to everyone (0777) makes connect fail before ssh starts.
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

// One request on the pipe and the peer's answer to it.
Recorder::Reply exchange(KRASshPipe* pipe)
{
    // A fresh Recorder per call makes replies[0] the answer to this request. An empty Reply is
    // returned when none came, so the caller's expectations fail instead of reading past the end.
    Held<Recorder> recorder(new Recorder);
    cmdtest::send(pipe, recorder.get());
    EXPECT_EQ(0, cmdtest::readUntil(pipe, [&] { return !recorder->replies.empty(); }));
    return recorder->replies.empty() ? Recorder::Reply() : recorder->replies[0];
}

void exchangeWithRealServer(const kratest::TempDir& home)
{
    // Status 77 tells the parent test to skip rather than fail when the machine has no sshd.
    if (access("/usr/sbin/sshd", X_OK) != 0)
        _exit(kSkipStatus);
    // The wrapper runs ssh with "-F /dev/null", so neither the machine's client configuration nor
    // ~/.ssh affects the link.
    KRASshAddress::sshPath = sshtest::isolatedSsh(home);
    KRASshAddress address = addressOf(sshtest::currentUser(), "127.0.0.1");
    address.keyType = 2; // this OpenSSH refuses DSA keys
    // The server takes keys only (PasswordAuthentication no), so this password script is written
    // but never needed.
    address.password = "never asked";
    ASSERT_EQ(0, address.generateKeys()) << getErrorMessage();
    std::string key;
    ASSERT_EQ(0, address.getPublicKey(&key));

    sshtest::TestSshd server(home);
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
        // With the message type fixed to text, the peer gets no "binary" argument, so replies stay
        // text and name no session.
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
    // inPrivateHome returns the child's exit status, so 77 from exchangeWithRealServer turns into
    // a skip here.
    int result = sshtest::inPrivateHome(exchangeWithRealServer);
    if (result == kSkipStatus)
        GTEST_SKIP() << "sshd cannot start on this machine (see the message above)";
    EXPECT_EQ(0, result);
}

} // namespace
