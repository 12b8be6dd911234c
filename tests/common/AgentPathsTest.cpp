/*
 * Tests for the agent's path helpers. They check the fixed variable, configuration, binary and log
 * forms with and without a KRA_TMPDIR prefix, the pointers cached per name and per kind, and a
 * base fixed by a path asked before start. They also check the per-client directories under the
 * variable tree: their creation and mode, the uploads and stream socket paths, and the names and
 * planted entries that are refused. Each test starts the agent inside EXPECT_IN_CHILD, because a
 * base, once computed, stays fixed for the process.
 */
#include "common/AgentPaths.h"
#include "common/ProcessIdentity.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Starts the agent's path state as a daemon would, with KRA_TMPDIR as given.
void startAgent(const char* tmpdir)
{
    // The overwrite flag 1 replaces any value already in the environment; no KRA_TMPDIR at all is
    // the case without a prefix.
    if (tmpdir)
        setenv("KRA_TMPDIR", tmpdir, 1);
    else
        unsetenv("KRA_TMPDIR");
    // Static, so the array that set_original_argv0 is given outlives this function.
    static char argv0[] = "agent";
    set_original_argv0(argv0);
}

struct PrefixCase {
    const char* tmpdir;
    const char* root; // expected in front of the variable and configuration paths
};

} // namespace

TEST(AgentPaths, FixedFormsWithAndWithoutPrefix)
{
    // Two cases: without KRA_TMPDIR the root is empty, and with "/tmp/x" that text leads every
    // variable, configuration and binary path, and ConfigChangedRoot equals it.
    for (PrefixCase c : {PrefixCase{nullptr, ""}, PrefixCase{"/tmp/x", "/tmp/x"}}) {
        SCOPED_TRACE(c.root);
        // For "/tmp/x", getAgentVarPath("kracon.sock") must be "/tmp/x/var/kragent//kracon.sock",
        // double slash and all. The log path is the same bare directory for any argument, even an
        // empty one, and never takes the prefix.
        EXPECT_IN_CHILD({
            startAgent(c.tmpdir);
            std::string root = c.root;
            EXPECT_EQ(root, ConfigChangedRoot);
            EXPECT_EQ(root + "/var/kragent//kracon.sock", getAgentVarPath("kracon.sock"));
            EXPECT_EQ(root + "/etc/sysconfig/kragent/kragent.conf",
                      getAgentEtcPath("kragent.conf"));
            EXPECT_EQ(root + "/var/kragent//", std::string(getAgentVarPath("")));
            EXPECT_EQ(root + "/var/kragent///bin/tool", getAgentBinPath("tool"));
            EXPECT_STREQ("/var/log/kragent/", getAgentLogPath("anything"));
            EXPECT_STREQ("/var/log/kragent/", getAgentLogPath(""));
        });
    }
}

// The same name returns the same pointer. Install paths share the variable cache, and a binary
// name "x" is the variable path "/bin/x". The configuration form keeps its own cache, so "same"
// there is a different string.
TEST(AgentPaths, CachedPointersAndSeparateCaches)
{
    EXPECT_IN_CHILD({
        startAgent("/r");
        const char* etcFirst = getAgentEtcPath("same");
        const char* var = getAgentVarPath("same");
        EXPECT_STREQ("/r/etc/sysconfig/kragent/same", etcFirst);
        EXPECT_STREQ("/r/var/kragent//same", var);
        EXPECT_EQ(var, getAgentVarPath("same"));
        EXPECT_EQ(var, getAgentInstallPath("same"));
        EXPECT_EQ(etcFirst, getAgentEtcPath("same"));
        EXPECT_EQ(getAgentBinPath("x"), getAgentVarPath("/bin/x"));
    });
}

// Order matters: the first variable path, asked before startAgent, fixes the variable base without
// a prefix for the whole process, while the configuration base, first computed after start, still
// takes "/late".
TEST(AgentPaths, PathAskedBeforeStartKeepsUnprefixedForm)
{
    EXPECT_IN_CHILD({
        EXPECT_STREQ("/var/kragent//early", getAgentVarPath("early"));
        startAgent("/late");
        EXPECT_STREQ("/var/kragent//early", getAgentVarPath("early"));
        // The variable base was fixed by the first computation too.
        EXPECT_STREQ("/var/kragent//other", getAgentVarPath("other"));
        EXPECT_STREQ("/late/etc/sysconfig/kragent/other", getAgentEtcPath("other"));
    });
}

// clients() spells the client base as the helpers build it, doubled slash included, so that whole
// results can be compared.
class ClientDirs : public ::testing::Test {
protected:
    kratest::TempDir root;
    std::string clients() const { return root.path() + "/var/kragent//tmp/"; }
    // Builds the tree only down to tmp; getClientDir then makes just the client's own level.
    // MissingParentFails leaves it out on purpose.
    void makeTree() const
    {
        ASSERT_EQ(0, mkdir((root.path() + "/var").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root.path() + "/var/kragent").c_str(), 0755));
        ASSERT_EQ(0, mkdir((root.path() + "/var/kragent/tmp").c_str(), 0755));
    }
};

// umask(0) lets the 0755 check see the mode the code asks for. With an empty path argument
// ConfigSveRoot "/" leads the result; a non-empty argument such as "/." is used as the prefix
// instead.
TEST_F(ClientDirs, CreatedAndFoundAgain)
{
    makeTree();
    EXPECT_IN_CHILD({
        umask(0);
        startAgent(root.path().c_str());
        std::string path;
        ASSERT_EQ(0, getClientDir("c1", &path));
        EXPECT_EQ(clients() + "c1/", path);
        struct stat info;
        ASSERT_EQ(0, stat(path.c_str(), &info));
        EXPECT_EQ(0755u, info.st_mode & 07777);
        path.clear();
        EXPECT_EQ(0, getClientDir("c1", &path)); // already there

        ConfigSveRoot = "/";
        path.clear();
        ASSERT_EQ(0, getClientUploadDir("c1", &path));
        EXPECT_EQ("/" + clients() + "c1//uploads/", path);
        EXPECT_EQ(0, stat(path.c_str(), &info));

        path = "";
        ASSERT_EQ(0, getStreamSocketPath("c1", &path));
        EXPECT_EQ("/" + clients() + "c1//uploads/stream", path);

        // A given prefix replaces ConfigSveRoot.
        ConfigSveRoot = "/nowhere";
        path = "/.";
        ASSERT_EQ(0, getClientUploadDir("c-2.x_Y", &path));
        EXPECT_EQ("/." + clients() + "c-2.x_Y//uploads/", path);
    });
}

// Without the tree each call returns -1, yet getClientDir still leaves the computed client path in
// its output.
TEST_F(ClientDirs, MissingParentFails)
{
    EXPECT_IN_CHILD({
        startAgent(root.path().c_str());
        std::string path;
        EXPECT_EQ(-1, getClientDir("c1", &path));
        EXPECT_EQ(clients() + "c1/", path);
        path.clear();
        EXPECT_EQ(-1, getStreamSocketPath("c1", &path));
    });
}

// Refused names: empty, dot, dot-dot, any slash, a space, a newline or a non-ASCII byte. Each call
// returns -1, the caller's "/p" is left as it was, and nothing is created.
TEST_F(ClientDirs, RefusedNamesCreateNothing)
{
    makeTree();
    EXPECT_IN_CHILD({
        startAgent(root.path().c_str());
        for (const char* name : {"", ".", "..", "../x", "a/b", "/abs", "a b", "x\n", "é"}) {
            SCOPED_TRACE(name);
            std::string path = "/p";
            EXPECT_EQ(-1, getClientDir(name, &path));
            EXPECT_EQ("/p", path);
            EXPECT_EQ(-1, getClientUploadDir(name, &path));
            EXPECT_EQ(-1, getStreamSocketPath(name, &path));
        }
        EXPECT_EQ("", kratest::readFile(root.path() + "/x")); // nothing made beside the tree
        struct stat info;
        EXPECT_NE(0, stat((root.path() + "/var/kragent/x").c_str(), &info));
    });
}

// Needs root to chown to 4321. A symlink, a directory of another owner and a plain file all
// refuse, and no uploads directory appears through the link or inside the foreign directory.
TEST_F(ClientDirs, PlantedLinkOrForeignDirectoryRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a directory of another owner";
    makeTree();
    kratest::TempDir elsewhere;
    ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (clients() + "evil").c_str()));
    ASSERT_EQ(0, mkdir((clients() + "foreign").c_str(), 0755));
    ASSERT_EQ(0, chown((clients() + "foreign").c_str(), 4321, 4321));
    ASSERT_TRUE(kratest::writeFile(clients() + "plain", "x"));
    EXPECT_IN_CHILD({
        startAgent(root.path().c_str());
        for (const char* name : {"evil", "foreign", "plain"}) {
            SCOPED_TRACE(name);
            std::string path;
            EXPECT_EQ(-1, getClientDir(name, &path));
            path.clear();
            EXPECT_EQ(-1, getStreamSocketPath(name, &path));
        }
        struct stat info;
        EXPECT_NE(0, lstat((elsewhere.path() + "/uploads").c_str(), &info));
        EXPECT_NE(0, lstat((clients() + "foreign/uploads").c_str(), &info));
    });
}
