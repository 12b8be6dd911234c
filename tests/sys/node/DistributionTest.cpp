// Agent distribution to another node. The far node is this machine: ssh is
// replaced by a stand-in that, as sshd with password logins does, asks the
// password script and compares, then runs bash here with recording tools
// (killall, chown) first on its search path. So every remote command runs in
// a real shell, the uploaded files land in temporary directories, and the
// agent configuration comes from a scripted director. The real OpenSSH
// server is exercised in DistributionSshdTest.cpp.
#include "connection/SshTestSupport.h"
#include "sys/support/DistributionScene.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "sys/node/KRADistributionPipe.h"
#include "sys/node/internal/DistributionOutput.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace krasystest;

namespace {

// The body, a braced block, runs in a test root (kralibtest::runInTmpRoot) it sees as root.
#define IN_TEST_ROOT(...) \
    EXPECT_EQ(            \
        0, ::kralibtest::runInTmpRoot([&]([[maybe_unused]] const std::string& root) __VA_ARGS__))

// access with F_OK only asks whether the path resolves, so it also answers false when a parent
// directory cannot be searched.
bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

int modeOf(const std::string& path)
{
    // Only the permission, setuid, setgid and sticky bits are compared, and a failed stat gives
    // -1, so a missing file can never match an expected mode.
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(Distribution, InstallsTheItemsRunsThePostInstallScriptAndRecordsTheNode)
{
    // IN_TEST_ROOT runs each test in a test root of its own, so uploads, markers and the saved
    // configuration start empty every time.
    IN_TEST_ROOT({
        DistributionScene scene(root);
        // A directory with awkward names, a self-extracting archive that
        // leaves a marker under KRA_TMPDIR, and the post-install script.
        std::string tree = scene.local("tree");
        ASSERT_TRUE(putFile(tree + "/a b'c/f\"ile", "content"));
        std::string archive = scene.local("installer.sh");
        ASSERT_TRUE(putFile(archive, "#!/bin/sh\necho ran > \"$KRA_TMPDIR/arch-marker\"\n", 0755));
        DistributionScene::Item post = scene.postInstall();
        std::string prefix = scene.remotePrefix();
        scene.configure(prefix, {{tree, "dir", "/opt/tree"}, {archive, "arch_sh", ""}, post});

        std::string nodeId;
        ASSERT_EQ(0, scene.distribute(&nodeId)) << scene.system.getLastErrorStr();

        EXPECT_EQ("content", kratest::readFile(prefix + "/opt/tree/a b'c/f\"ile"));
        EXPECT_TRUE(exists(prefix + archive)); // no dst_path: below the prefix at its own path
        EXPECT_EQ("ran\n", kratest::readFile(prefix + "/arch-marker"));
        EXPECT_EQ(prefix + "\n", kratest::readFile(prefix + "/post-ran"));
        for (const char* keys :
             {"/home/kragent0/.ssh/authorized_keys", "/home/kragent0/.ssh/authorized_keys2"}) {
            // Both key files must end up at mode 0600, and the recording chown's log must show
            // each one given to kragent0, with "--" closing the options before the path.
            SCOPED_TRACE(keys);
            EXPECT_EQ(0600, modeOf(prefix + keys));
            EXPECT_NE(std::string::npos,
                      scene.far.log("chown").find("-- kragent0: " + prefix + keys + "\n"));
        }
        EXPECT_EQ(scene.rsaKey, kratest::readFile(prefix + "/home/kragent0/.ssh/authorized_keys"));
        EXPECT_EQ(scene.rsaKey, kratest::readFile(prefix + "/home/kragent0/.ssh/authorized_keys2"));
        EXPECT_EQ("dragend\n", scene.far.log("killall"));
        EXPECT_EQ(std::vector<std::string>{"kragent"}, KeysHWM::askedTypes());

        ASSERT_FALSE(nodeId.empty());
        std::string saved = scene.savedConfiguration();
        EXPECT_NE(std::string::npos, saved.find(nodeId)) << saved;
        EXPECT_NE(std::string::npos, saved.find("127.0.0.1")) << saved;
        EXPECT_EQ(
            std::vector<std::string>({"Checking ssh connectivity", "Do exist check",
                                      "Upload files : " + tree, "Upload files : " + archive,
                                      "Upload files : " + post.path, "Do postinstall actions"}),
            scene.progress->texts);
        EXPECT_TRUE(scene.noPasswordScriptLeft());
        EXPECT_EQ(prefix, scene.system.getPrefix());
    });
}

TEST(Distribution, NeitherTheArgumentsNorTheLogHoldThePassword)
{
    // While stderr goes to a file, debug level 4 is set, so the debug lines written during
    // distribution can be searched for the password; the level goes back to -1 before stderr is
    // restored.
    IN_TEST_ROOT({
        DistributionScene scene(root);
        std::string tree = scene.local("tree");
        ASSERT_TRUE(putFile(tree + "/f", "x"));
        scene.configure(scene.remotePrefix(), {{tree, "dir", "/t"}, scene.postInstall()});
        std::string log = scene.local("log");
        int saved = scene.captureStderr(log);
        debug_level = 4;
        std::string nodeId;
        EXPECT_EQ(0, scene.distribute(&nodeId)) << scene.system.getLastErrorStr();
        debug_level = -1;
        scene.restoreStderr(saved);
        EXPECT_TRUE(scene.far.given("root@127.0.0.1"));
        EXPECT_EQ(std::string::npos, scene.far.log("argv").find(DistributionScene::kPassword));
        EXPECT_FALSE(scene.far.given("-1"));
        EXPECT_EQ(std::string::npos, kratest::readFile(log).find(DistributionScene::kPassword));
    });
}

TEST(Distribution, FailuresCarryTheirStepsText)
{
    struct Case {
        const char* name;
        std::string password; // as given; the far node wants kPassword
        // false skips the agent section entirely (configureWithoutSection), which gives the same
        // text as a section with no items.
        bool section;
        std::vector<DistributionScene::Item> items; // "@" in a path: below the scene's local dir
        // Makes the far node's recording chown fail, so the failure shows up while files are
        // copied to the far node.
        bool chownFails;
        std::string text; // "@": the scene's local dir; "%": the remote prefix
    } cases[] = {
        {"wrong password",
         "wrong",
         true,
         {{"@tree", "dir", "/t"}},
         false,
         "check ssh connectivity and credentials : root@127.0.0.1 : "},
        {"no section",
         DistributionScene::kPassword,
         false,
         {},
         false,
         "bad kra config : no items to distribute"},
        {"no item",
         DistributionScene::kPassword,
         true,
         {},
         false,
         "bad kra config : no items to distribute"},
        {"item without type",
         DistributionScene::kPassword,
         true,
         {{"@tree", "", "/t"}},
         false,
         "bad kra config : undefined item path & type"},
        {"unknown type",
         DistributionScene::kPassword,
         true,
         {{"@tree", "zip", "/t"}},
         false,
         "bad kra config : unknown item type \"zip\""},
        {"remote script fails",
         DistributionScene::kPassword,
         true,
         {{"@fail.sh", "arch_sh", "/f"}},
         false,
         "remote execution of \"%/f\" : non successfull ssh call (exit code 256) :\nwent wrong\n"},
        {"chown fails",
         DistributionScene::kPassword,
         true,
         {{"@tree", "dir", "/t"}},
         true,
         "copy to remote node \"/tmp/tmp.file."},
    };
    // Each case gets its own IN_TEST_ROOT, so no case sees another's uploads or saved node.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text is matched as a prefix of the error, after each "%" is replaced by the
        // prefix; for "remote script fails", fail.sh exits 1, which is reported as exit code 256,
        // and its output "went wrong" follows. For "chown fails", only the start up to the
        // temporary file's name is fixed.
        IN_TEST_ROOT({
            DistributionScene scene(root);
            ASSERT_TRUE(putFile(scene.local("tree") + "/f", "x"));
            ASSERT_TRUE(
                putFile(scene.local("fail.sh"), "#!/bin/sh\necho went wrong\nexit 1\n", 0755));
            std::vector<DistributionScene::Item> items = c.items;
            for (auto& item : items)
                if (item.path[0] == '@')
                    item.path = scene.local(item.path.substr(1));
            std::string prefix = scene.remotePrefix();
            if (c.section)
                scene.configure(prefix, items);
            else
                scene.configureWithoutSection();
            if (c.chownFails)
                scene.far.failChown();
            scene.password = c.password;
            std::string nodeId;
            EXPECT_EQ(-1, scene.distribute(&nodeId));
            std::string text = c.text;
            for (size_t at; (at = text.find('%')) != std::string::npos;)
                text.replace(at, 1, prefix);
            EXPECT_EQ(0u, std::string(scene.system.getLastErrorStr()).find(text))
                << scene.system.getLastErrorStr();
            EXPECT_EQ(
                std::string::npos,
                std::string(scene.system.getLastErrorStr()).find(DistributionScene::kPassword));
            EXPECT_TRUE(nodeId.empty());
            EXPECT_TRUE(scene.noPasswordScriptLeft());
        });
    }
}

TEST(Distribution, ValuesInRemoteCommandsStayLiteral)
{
    IN_TEST_ROOT({
        DistributionScene scene(root);
        std::string tree = scene.local("tree");
        ASSERT_TRUE(putFile(tree + "/f", "x"));
        kratest::TempDir target;
        const std::string d = target.path();
        const std::vector<std::string> destinations = {d + "/x'; touch " + d + "/pwned; '",
                                                       d + "/$(touch " + d + "/pwned)", d + "/\""};
        std::vector<DistributionScene::Item> items;
        for (const std::string& destination : destinations)
            items.push_back({tree, "dir", destination});
        items.push_back(scene.postInstall());
        std::string prefix = scene.remotePrefix();
        scene.configure(prefix, items);
        std::string nodeId;
        EXPECT_EQ(0, scene.distribute(&nodeId)) << scene.system.getLastErrorStr();
        EXPECT_FALSE(exists(d + "/pwned"));
        EXPECT_FALSE(exists(prefix + d + "/pwned"));
        for (const std::string& destination : destinations) {
            // The three destinations are a quote that ends the string and starts a command, a
            // command substitution, and a lone double quote; each one must be made literally below
            // the prefix.
            SCOPED_TRACE(destination);
            // The file must be at the literal destination below the prefix, while the pwned checks
            // above show that neither the local touch nor the one under the prefix ran.
            EXPECT_EQ("x", kratest::readFile(prefix + destination + "/f"));
        }
    });
}

TEST(Distribution, ConnectAndCloseAreNotLocalAndUninstallRunsOnlyInTheGenericDirector)
{
    // connect and close are not local operations here: each returns -1 and leaves the error text
    // empty.
    IN_TEST_ROOT({
        KRASystemSys system;
        std::string id;
        EXPECT_EQ(-1, system.connect(&id, "node", true));
        EXPECT_EQ(-1, system.close("node"));
        EXPECT_STREQ("", system.getLastErrorStr());

        std::string script = getAgentVarPath("distribution/uninstall.sh");
        std::string marker = root + "/uninstalled";
        ASSERT_TRUE(putFile(script, "#!/bin/sh\ntouch '" + marker + "'\n", 0755));
        ConfigRunAs = KRA_RUN_AS_OPERATION;
        EXPECT_EQ(0, system.uninstall(nullptr, false));
        usleep(200000);
        EXPECT_FALSE(exists(marker));
        ConfigRunAs = KRA_RUN_AS_GENERIC;
        EXPECT_EQ(0, system.uninstall(nullptr, true));
        EXPECT_TRUE(kralibtest::eventually([&] { return exists(marker); }));
        unlink(script.c_str());
        EXPECT_EQ(-1, system.uninstall(nullptr, true));
        EXPECT_EQ(0u, std::string(system.getLastErrorStr()).find("can't execute '" + script));
    });
}

// What the remote shell printed, as the peer program standing in for ssh
// writes it in chunks before it exits 1: the failure text quotes the kept
// output.
TEST(DistributionPipe, FailureTextQuotesTheKeptOutput)
{
    struct Case {
        const char* name;
        const char* chunks;
    } cases[] = {{"one small", "100"},
                 {"over the first allowance", "3000"},
                 {"more than a read", "9000"},
                 {"mixed", "100,3000,9000,100,20000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IN_TEST_ROOT({
            sshtest::FakeSsh ssh(1);
            setenv("KRA_FAKE_SSH_CHUNKS", c.chunks, 1);
            std::string output;
            for (const char* at = c.chunks; *at;) {
                // The expected output is rebuilt in the same 'a'..'z' cycle, indexed by the
                // position in the whole output, so any kept piece can be found in it only at its
                // own place.
                char* end = nullptr;
                long size = strtol(at, &end, 10);
                for (long i = 0; i < size; ++i)
                    output += static_cast<char>('a' + output.size() % 26);
                // strtol stops at the comma or at the end of the string; the comma is stepped
                // over, and the end stops the loop.
                at = *end == ',' ? end + 1 : end;
            }
            KRASshAddress address;
            address.host = "127.0.0.1";
            address.user = "root";
            auto_destroy<KRADistributionPipe> pipe(KRADistributionPipe::create(address));
            ASSERT_TRUE(pipe.get()) << getErrorMessage();
            EXPECT_EQ(-1, pipe->waitResponse(false));
            std::string text = getErrorMessage();
            const std::string head = "non successfull ssh call (exit code 256) :\n";
            ASSERT_EQ(0u, text.find(head));
            std::string kept = text.substr(head.size());
            EXPECT_NE(std::string::npos, output.find(kept));
            EXPECT_LT(kept.size(), 2048u + 8192u);
            if (output.size() <= 2048) {
                EXPECT_EQ(output, kept);
            } else {
                EXPECT_LT(0u, kept.size());
            }
        });
    }
}

// The keeping itself, read by read.
TEST(DistributionPipe, KeepsTheStartThenTheLastKilobyte)
{
    // Each case lists the lengths of successive add calls, plus the slice of their concatenation
    // that text() must return.
    struct Case {
        const char* name;
        std::vector<size_t> reads;
        // With a 2048-byte allowance, {3000, 500} is worked like this: the 3000-byte read
        // overdraws, so before the next read only its last 1024 bytes are kept (from 1976), and
        // the 500 bytes that follow give a length of 1524. {3000, 1024, 7} refills the kept 1024
        // to exactly 2048, so the 7 bytes are dropped.
        size_t keptFrom, keptLength; // in the concatenated input
    } cases[] = {
        {"within the allowance", {100, 200}, 0, 300},
        {"overdrawn by the last read", {2000, 8192}, 0, 10192},
        {"cut to the last kilobyte before the next read", {3000, 500}, 1976, 1524},
        {"spent to exactly 0: later reads dropped", {2048, 10, 20}, 0, 2048},
        {"again exactly 0 after a cut", {3000, 1024, 7}, 1976, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input;
        krasys_distribution::OutputKeeper keeper;
        for (size_t length : c.reads) {
            std::string read;
            for (size_t i = 0; i < length; ++i)
                read += static_cast<char>('0' + (input.size() + i) % 64);
            keeper.add(read.data(), read.size());
            input += read;
        }
        EXPECT_EQ(input.substr(c.keptFrom, c.keptLength), keeper.text());
    }
}

} // namespace
