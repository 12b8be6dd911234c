// Agent distribution through the real OpenSSH client and server with a
// password login, on 127.0.0.1: the server runs in a mount namespace of its
// own where fixture accounts (the agent user "kragent0", root with the test
// password) stand in for the machine's, and each session runs bash with a
// recording killall first on its search path. Root only, skipped without
// sshd.
#include "connection/SshTestSupport.h"
#include "sys/support/DistributionScene.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace krasystest;

namespace {

const int kSkipStatus = 77;
const unsigned kAgentUid = 4242;

// The machine's account files with the agent user added and root's password
// set to the test password.
sshtest::TestSshd::Logins fixtureLogins(const std::string& session)
{
    sshtest::TestSshd::Logins logins;
    logins.passwd =
        kratest::readFile("/etc/passwd") + "kragent0:x:4242:4242::/home/kragent0:/bin/sh\n";
    logins.group = kratest::readFile("/etc/group") + "kragent0:x:4242:\n";
    const char* hash = crypt(DistributionScene::kPassword, "$6$kratestsalt$");
    std::string shadow = kratest::readFile("/etc/shadow");
    std::string kept;
    for (size_t start = 0, end; start < shadow.size(); start = end + 1) {
        end = shadow.find('\n', start);
        if (end == std::string::npos)
            end = shadow.size();
        std::string line = shadow.substr(start, end - start);
        if (line.compare(0, 5, "root:") != 0 && !line.empty())
            kept += line + "\n";
    }
    logins.shadow = "root:" + std::string(hash ? hash : "!") + ":20000:0:99999:7:::\n" + kept;
    logins.forceCommand = {session};
    return logins;
}

void distributeThroughSshd(const std::string& root)
{
    if (access("/usr/sbin/sshd", X_OK) != 0) {
        fprintf(stderr, "skipped: no /usr/sbin/sshd\n");
        _exit(kSkipStatus);
    }
    kratest::TempDir serverDir;
    DistributionScene scene(root);
    sshtest::TestSshd server(serverDir);
    std::string failure = server.start(fixtureLogins(scene.far.sessionCommand()));
    if (!failure.empty()) {
        fprintf(stderr, "skipped: %s\n", failure.c_str());
        _exit(kSkipStatus);
    }
    scene.far.useRealSsh(server.port());

    std::string tree = scene.local("tree");
    ASSERT_TRUE(putFile(tree + "/a b'c/f\"ile", "content"));
    std::string archive = scene.local("installer.sh");
    ASSERT_TRUE(putFile(archive, "#!/bin/sh\necho ran > \"$KRA_TMPDIR/arch-marker\"\n", 0755));
    std::string prefix = scene.remotePrefix();
    scene.configure(prefix,
                    {{tree, "dir", "/opt/tree"}, {archive, "arch_sh", ""}, scene.postInstall()});

    // A wrong password first: refused, the text names the login, never the password.
    scene.password = "wrong";
    std::string nodeId;
    EXPECT_EQ(-1, scene.distribute(&nodeId));
    std::string text = scene.system.getLastErrorStr();
    EXPECT_EQ(0u, text.find("check ssh connectivity and credentials : root@127.0.0.1 : ")) << text;
    EXPECT_TRUE(nodeId.empty());

    scene.password = DistributionScene::kPassword;
    ASSERT_EQ(0, scene.distribute(&nodeId)) << scene.system.getLastErrorStr() << "\n"
                                            << kratest::readFile(serverDir.file("sshd.log"));
    EXPECT_EQ("content", kratest::readFile(prefix + "/opt/tree/a b'c/f\"ile"));
    EXPECT_EQ("ran\n", kratest::readFile(prefix + "/arch-marker"));
    EXPECT_EQ(prefix + "\n", kratest::readFile(prefix + "/post-ran"));
    for (const char* keys :
         {"/home/kragent0/.ssh/authorized_keys", "/home/kragent0/.ssh/authorized_keys2"}) {
        SCOPED_TRACE(keys);
        struct stat info;
        ASSERT_EQ(0, stat((prefix + keys).c_str(), &info));
        EXPECT_EQ(kAgentUid, info.st_uid);
        EXPECT_EQ(0600u, info.st_mode & 07777);
        EXPECT_EQ(scene.rsaKey, kratest::readFile(prefix + keys));
    }
    EXPECT_EQ("dragend\n", scene.far.log("killall"));
    EXPECT_NE(std::string::npos, scene.savedConfiguration().find(nodeId));
    EXPECT_TRUE(scene.noPasswordScriptLeft());
    EXPECT_EQ(std::string::npos, scene.far.log("argv").find(DistributionScene::kPassword));
    EXPECT_FALSE(scene.far.given("-1"));
    server.stop();
}

TEST(DistributionSshd, PasswordLoginInstallsTheAgentAndRefusesAWrongPassword)
{
    int result = kralibtest::runInTmpRoot(distributeThroughSshd);
    if (result == kSkipStatus)
        GTEST_SKIP() << "sshd cannot run here (see the message above)";
    EXPECT_EQ(0, result);
}

} // namespace
