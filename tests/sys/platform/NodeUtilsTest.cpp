// The shared file and node utilities: removing a tree with the real rm and
// with a scripted one, deep mkdir, the same-file-system probe (which never
// follows or truncates a planted name), the host-name set, mail through a
// scripted sendmail, and the Service VE's client paths, refused through a link.
#include "sys/support/SysRoot.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "support/ScriptedChildRunner.h"
#include "support/TestSupport.h"
#include "sys/internal/TestSeams.h"
#include "sys/platform/NodeUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Words = std::vector<std::string>;

namespace {


// lstat, so a link to a directory does not count as one; the link tests rely on this.
bool isDirectory(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Two levels and a file, so rm has to recurse to remove the tree.
void makeTree(const std::string& top)
{
    ASSERT_EQ(mkDeepDir((top + "/sub/deeper").c_str(), 0755, 0), 0);
    ASSERT_TRUE(kratest::writeFile(top + "/sub/deeper/file", "x"));
}

TEST(RemoveDirectory, RealRmTakesTheTreeAwayAfterItsPlaceIsFree)
{
    kratest::TempDir dir;
    kratest::SystemPath path;
    makeTree(dir.file("dir"));
    // A trailing '/' is accepted; the name is gone as soon as the call returns.
    ASSERT_EQ(removeDirectory((dir.file("dir") + "/").c_str()), 0) << getErrorMessage();
    EXPECT_FALSE(kratest::pathExists(dir.file("dir")));
    // The renamed tree can still be on disk for a while, so the check waits up to 100 tries of 50
    // ms, about 5 seconds.
    for (int tries = 0; tries < 100 && !kratest::directoryEntries(dir.path()).empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(kratest::directoryEntries(dir.path()).empty());
}

TEST(RemoveDirectory, RenamesBesideAndHandsTheNameToRmAfterDashDash)
{
    kratest::TempDir dir;
    kratest::ScriptedChildRunner tools;
    // Strict, with one empty answer scripted: the rm it starts does nothing, so the renamed tree
    // stays behind to be checked.
    tools.strict = true;
    tools.script({});
    makeTree(dir.file("-dir"));
    // Trailing "/\/" is stripped to "-dir", which is renamed beside itself to "-dir." plus six
    // characters.
    ASSERT_EQ(removeDirectory((dir.file("-dir") + "/\\/").c_str()), 0);
    std::vector<std::string> left = kratest::directoryEntries(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("-dir.", 0), 0u) << left[0];
    EXPECT_EQ(left[0].size(), std::string("-dir.XXXXXX").size());
    EXPECT_TRUE(kratest::pathExists(dir.file(left[0] + "/sub/deeper/file")));
    ASSERT_EQ(tools.starts.size(), 1u);
    // "--" comes before the renamed name, so a name that starts with '-' is not read as an option.
    EXPECT_EQ(tools.starts[0].argv, (Words{"rm", "-r", "-f", "--", dir.file(left[0])}));
}

TEST(RemoveDirectory, FailuresGiveTheirTextsAndStartNothing)
{
    kratest::TempDir dir;
    kratest::ScriptedChildRunner tools;
    tools.strict = true;
    struct Case {
        std::string path;
        const char* text;
    };
    // A missing name and a missing parent report the error of the step that failed; "/\/" and the
    // empty path both give EINVAL from the rename.
    for (const Case& c : {Case{dir.file("absent"), "can't rename dir : No such file or directory"},
                          Case{dir.file("no/parent"),
                               "can't generate tmp name : No such file or directory"},
                          Case{"/\\/", "can't rename dir : Invalid argument"},
                          Case{"", "can't rename dir : Invalid argument"}}) {
        EXPECT_EQ(removeDirectory(c.path.c_str()), -1) << c.path;
        EXPECT_STREQ(getErrorMessage(), c.text) << c.path;
    }
    EXPECT_TRUE(kratest::directoryEntries(dir.path()).empty());
    EXPECT_TRUE(tools.starts.empty());
    // renameFile's message is the bare system text, without a prefix.
    EXPECT_EQ(renameFile(dir.file("absent").c_str(), dir.file("other").c_str()), -1);
    EXPECT_STREQ(getErrorMessage(), "No such file or directory");
}

TEST(MkDeepDir, CreatesEveryDirectoryButALastFile)
{
    kratest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0); // an existing directory on the way
    EXPECT_EQ(mkDeepDir(dir.file("a/b/c").c_str(), 0755, 0), 0);
    EXPECT_TRUE(isDirectory(dir.file("a/b/c")));
    // With 1 the last component is treated as a file: x/y is created and "file" is not.
    EXPECT_EQ(mkDeepDir(dir.file("x/y/file").c_str(), 0755, 1), 0);
    EXPECT_TRUE(isDirectory(dir.file("x/y")));
    EXPECT_FALSE(kratest::pathExists(dir.file("x/y/file")));
    // A trailing '/' makes the last component a directory even with 1.
    EXPECT_EQ(mkDeepDir(dir.file("x/y/z/").c_str(), 0755, 1), 0);
    EXPECT_TRUE(isDirectory(dir.file("x/y/z")));

    ASSERT_TRUE(kratest::writeFile(dir.file("plain"), ""));
    // A plain file on the way, or a null path, gives -1.
    EXPECT_EQ(mkDeepDir(dir.file("plain/d").c_str(), 0755, 0), -1);
    EXPECT_EQ(mkDeepDir(nullptr, 0755, 0), -1);
}

TEST(CompareDestLocations, ProbesNamesThatDoNotExistAndLeavesNothing)
{
    kratest::TempDir dir;
    // 0 means the same file system; names that do not exist, even under missing parents, are still
    // compared and nothing is left behind.
    EXPECT_EQ(compareDestLocations(dir.file("one").c_str(), dir.file("two").c_str()), 0);
    EXPECT_EQ(compareDestLocations(dir.file("not/yet/one").c_str(), dir.path().c_str()), 0);
    EXPECT_TRUE(kratest::directoryEntries(dir.path()).empty());
    // 1 means different file systems, here /proc and /dev/shm; 2 lines later, an empty or null
    // path gives -1.
    EXPECT_EQ(compareDestLocations(dir.file("one").c_str(), "/proc/self"), 1);
    EXPECT_EQ(compareDestLocations(dir.file("one").c_str(), "/dev/shm/no-such-probe"), 1);
    EXPECT_TRUE(kratest::directoryEntries(dir.path()).empty());
    EXPECT_EQ(compareDestLocations("", dir.path().c_str()), -1);
    EXPECT_EQ(compareDestLocations(nullptr, dir.path().c_str()), -1);
}

TEST(CompareDestLocations, APlantedLinkIsNeitherFollowedNorRemoved)
{
    kratest::TempDir dir;
    kratest::TempDir outside;
    // A dangling link planted at the probe name: the result is still 0, its target is never
    // created and the link stays.
    ASSERT_EQ(symlink(outside.file("target").c_str(), dir.file("probe").c_str()), 0);
    EXPECT_EQ(compareDestLocations(dir.file("probe").c_str(), dir.file("other").c_str()), 0);
    EXPECT_FALSE(kratest::pathExists(outside.file("target")));
    EXPECT_EQ(kratest::directoryEntries(dir.path()), Words{"probe"});
}

TEST(IsHostnameValid, AcceptsOnlyTheCharacterSet)
{
    struct Case {
        const char* name;
        int valid;
    };
    // 1 when every character is a letter, digit, '-' or '.', so "" and "-" pass; an underscore,
    // space, non-ASCII byte or '/' gives 0.
    for (const Case& c : {Case{"a_b", 0}, Case{"-", 1}, Case{"", 1}, Case{"node-1.example", 1},
                          Case{"Node.Example.COM", 1}, Case{"a b", 0}, Case{"a\xc3\xa9", 0},
                          Case{"a/b", 0}})
        EXPECT_EQ(isHostnameValid(c.name), c.valid) << c.name;
}

TEST(SendEmail, WritesTheHeadersAndTheBodyToSendmail)
{
    struct Case {
        const char* from;
        const char* subject;
        Words argv;
        std::string in;
    };
    // The standard input holds To, then From and Subject only when given, then the body; "-f
    // <from>" is passed only with a sender, and -t makes sendmail take recipients from the
    // headers.
    for (const Case& c :
         {Case{"me@node", "Hi", {"sendmail", "-f", "me@node", "-t"},
               "To: you@there\nFrom: me@node\nSubject: Hi\nline 1\nline 2"},
          Case{"me@node", nullptr, {"sendmail", "-f", "me@node", "-t"},
               "To: you@there\nFrom: me@node\nline 1\nline 2"},
          Case{nullptr, "Hi", {"sendmail", "-t"}, "To: you@there\nSubject: Hi\nline 1\nline 2"}}) {
        kratest::ScriptedChildRunner tools;
        tools.strict = true;
        tools.script({});
        EXPECT_EQ(send_email("you@there", c.from, c.subject, "line 1\nline 2"), 0);
        ASSERT_EQ(tools.starts.size(), 1u);
        EXPECT_EQ(tools.starts[0].argv, c.argv);
        EXPECT_EQ(tools.starts[0].in, c.in);
    }
}

TEST(SendEmail, RefusesBrokenHeadersAndReportsTheMailersErrors)
{
    kratest::ScriptedChildRunner tools;
    tools.strict = true;
    struct Case {
        const char* to;
        const char* from;
        const char* subject;
    };
    // A CR or LF in any header, or a sender that starts with '-', is refused with the same message
    // before anything is started.
    for (const Case& c : {Case{"you@there", "me@node", "Hi\rBcc: x@y"},
                          Case{"you@there\nBcc: x@y", "me@node", "Hi"},
                          Case{"you@there", "me@node\n", "Hi"}, Case{"you@there", "-oQ/tmp", "Hi"}}) {
        EXPECT_EQ(send_email(c.to, c.from, c.subject, "body"), -1);
        EXPECT_STREQ(getErrorMessage(), "send_email: invalid header");
    }
    EXPECT_EQ(send_email(nullptr, "me@node", "Hi", "body"), -1);
    EXPECT_EQ(send_email("you@there", "me@node", "Hi", nullptr), -1);
    EXPECT_TRUE(tools.starts.empty());

    kratest::ScriptedChildRunner::Answer failed;
    // A wait status with exit code 1; the mailer's stderr is appended to the message unchanged.
    failed.status = 1 << 8;
    failed.err = "no route\nqueue full\n";
    tools.script(failed);
    EXPECT_EQ(send_email("you@there", "me@node", "Hi", "body"), -1);
    EXPECT_STREQ(getErrorMessage(), "send_email failed : no route\nqueue full\n");
}

const char kClient[] = "client1";

// VE 1's copy of the agent's client parent directory.
std::string clientParentIn(SysRoot& node)
{
    return node.veRoot(1) + getAgentVarPath("tmp");
}

TEST(OutsidePaths, GiveTheClientsPathsUnderTheServiceVEsRoot)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  std::string path;
                  // Without VE 1 there is no root to build from, so the call gives -1.
                  EXPECT_EQ(getClientUploadDirOutside(kClient, &path), -1) << "no VE 1";
                  node.addVE(1);
                  ASSERT_EQ(mkDeepDir(clientParentIn(node).c_str(), 0755, 0), 0);
                  std::string before = ConfigSveRoot;
                  // getClientDir ends in "/" and the uploads part begins with one.
                  std::string uploads = clientParentIn(node) + "/" + kClient + "//uploads/";
                  // The socket path is computed without changing ConfigSveRoot; the upload call
                  // below creates the directory, overwrites the path argument and sets
                  // ConfigSveRoot to VE 1's root.
                  EXPECT_EQ(getStreamSocketPathOutside(kClient, &path), 0);
                  EXPECT_EQ(path, uploads + "stream");
                  EXPECT_EQ(ConfigSveRoot, before);
                  path = "ignored";
                  EXPECT_EQ(getClientUploadDirOutside(kClient, &path), 0);
                  EXPECT_EQ(path, uploads);
                  EXPECT_TRUE(isDirectory(uploads));
                  EXPECT_EQ(ConfigSveRoot, node.veRoot(1));
                  // A client name that climbs with ".." is refused.
                  EXPECT_EQ(getClientUploadDirOutside("../x", &path), -1);
              }),
              0);
}

TEST(OutsidePaths, ALinkBelowTheServiceVEsRootMakesNothing)
{
    for (bool fallback : {false, true}) {
        EXPECT_EQ(runInSysRoot([fallback](SysRoot& node) {
                      // Each pass runs with krasys_confined::forceFallback set to the value under
                      // test, and both must refuse the link.
                      krasys_confined::forceFallback = fallback;
                      node.addVE(1);
                      std::string parent = clientParentIn(node);
                      // With 1 only the parents are created, so the symlink below can take the
                      // parent's own name.
                      ASSERT_EQ(mkDeepDir(parent.c_str(), 0755, 1), 0);
                      kratest::TempDir outside;
                      // The link may stand for any directory of the path.
                      ASSERT_EQ(symlink(outside.path().c_str(), parent.c_str()), 0);
                      std::string before = ConfigSveRoot;
                      std::string path;
                      // Through the link both calls give -1, nothing is created in the outside
                      // directory and ConfigSveRoot keeps its value.
                      EXPECT_EQ(getClientUploadDirOutside(kClient, &path), -1);
                      EXPECT_EQ(getStreamSocketPathOutside(kClient, &path), -1);
                      EXPECT_TRUE(kratest::directoryEntries(outside.path()).empty());
                      EXPECT_EQ(ConfigSveRoot, before);
                      ASSERT_EQ(unlink(parent.c_str()), 0);
                      ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
                      // Now the parent is a real directory and the client's own directory is the
                      // link; the upload call still refuses it.
                      ASSERT_EQ(symlink(outside.path().c_str(),
                                        (parent + "/" + kClient).c_str()),
                                0);
                      EXPECT_EQ(getClientUploadDirOutside(kClient, &path), -1);
                      EXPECT_TRUE(kratest::directoryEntries(outside.path()).empty());
                  }),
                  0)
            << "fallback " << fallback;
    }
}

} // namespace
