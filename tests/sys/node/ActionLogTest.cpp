// Excerpts of the platform's action log: the files a range selects (whole
// names only, alphabetic order), tails across files, the copy that never
// follows a link, and the per-thread scan bounds.
#include "sys/support/DirectAccessNode.h"
#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRM.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

// The node's action-log directory with the files given, named by config.
std::string logDir(SysRoot& node, const std::vector<std::pair<const char*, const char*>>& files)
{
    // The directory sits below the node's root, and mkdir must succeed, so each test may build the
    // log directory only once.
    const std::string dir = node.path() + "/actionlog";
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const auto& file : files)
        EXPECT_TRUE(kratest::writeFile(dir + "/" + file.first, file.second));
    // The whole config is read back and rewritten with the ACTIONLOGDIR line appended, so the
    // settings the node already had stay in force.
    const std::string config = node.path() + krasys_paths::kKRConfig;
    EXPECT_TRUE(
        kratest::writeFile(config, kratest::readFile(config) + "ACTIONLOGDIR=\"" + dir + "\"\n"));
    return dir;
}

std::string excerpt(int from, int to, int count)
{
    // The "<unset>" start makes a call that returns 0 without writing its text show up in the
    // comparison rather than pass as an empty excerpt.
    std::string text = "<unset>";
    EXPECT_EQ(KRM::getActionLog(from, to, &text, count), 0) << getErrorMessage();
    return text;
}

TEST(ActionLog, SelectionAndTails)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  krasystest::FakeKernel kernel;
                  logDir(node, {{"100.log", "x\n"},
                                {"200.log", "first line\nz\na\n"},
                                {"300.log", "b\n\nc\n"},
                                {"250.log.bak", "bak\n"},
                                {"x.log", "x\n"},
                                {"999.log", "9\n"},
                                {"1000.log", "1000\n"}});
                  krasystest::useDirectAccess(node);
                  // A count of 0 gives every line of the selected files, the blank line in 300.log
                  // included.
                  EXPECT_EQ(excerpt(150, 300, 0), "first line\nz\na\nb\n\nc\n");
                  // With a count, lines come from the end across files and blank lines are left
                  // out: 2 gives b and c from 300.log, and 4 reaches back into 200.log for z and
                  // a.
                  EXPECT_EQ(excerpt(150, 300, 2), "b\nc\n");
                  EXPECT_EQ(excerpt(150, 300, 4), "z\na\nb\nc\n");
                  // A count of 10 exceeds the 5 non-blank lines, so all of them come back, with
                  // the blank line still dropped.
                  EXPECT_EQ(excerpt(150, 300, 10), "first line\nz\na\nb\nc\n");
                  EXPECT_EQ(excerpt(900, 1000, 0), "1000\n9\n") << "names sort alphabetically";
                  // A range that selects no file still returns 0, with empty text.
                  EXPECT_EQ(excerpt(400, 500, 3), "");
              }));
}

TEST(ActionLog, CopyNeverThroughALink)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  krasystest::FakeKernel kernel;
                  logDir(node, {{"100.log", "a\nb\n"}});
                  krasystest::useDirectAccess(node);
                  const std::string target = node.path() + "/out";
                  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
                  int from = 100, to = 100;
                  std::string name;
                  // A count of 1 copies only the last line of 100.log, and the name of the copied
                  // file comes back in name.
                  EXPECT_EQ(KRM::copyActionLog(from, to, target, name, 1), 0);
                  EXPECT_EQ(name, "100.log");
                  EXPECT_EQ(kratest::readFile(target + "/100.log"), "b\n");

                  // The earlier copy is replaced by a link to a file outside the target, so a
                  // second copy of the same name would have to write through the link.
                  ASSERT_EQ(unlink((target + "/100.log").c_str()), 0);
                  const std::string victim = node.path() + "/victim";
                  ASSERT_TRUE(kratest::writeFile(victim, "keep\n"));
                  ASSERT_EQ(symlink(victim.c_str(), (target + "/100.log").c_str()), 0);
                  // The copy is refused with -32, its message starts with "copy log ", and the
                  // linked file keeps its text.
                  EXPECT_EQ(KRM::copyActionLog(from, to, target, name, 0), -32);
                  EXPECT_EQ(std::string(getErrorMessage()).find("copy log "), 0u);
                  EXPECT_EQ(kratest::readFile(victim), "keep\n");
              }));
}

TEST(ActionLog, BoundsArePerThread)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  krasystest::FakeKernel kernel;
                  logDir(node, {{"100.log", "a\n"}, {"200.log", "b\n"}});
                  krasystest::useDirectAccess(node);
                  std::string first, second;
                  // Fifty rounds of two threads with disjoint ranges, each of which must get only
                  // its own file back.
                  for (int round = 0; round < 50; ++round) {
                      std::thread one([&] { first = excerpt(0, 150, 0); });
                      std::thread two([&] { second = excerpt(150, 300, 0); });
                      one.join();
                      two.join();
                      ASSERT_EQ(first, "a\n");
                      ASSERT_EQ(second, "b\n");
                  }
                  // A hand-made directory entry lets selectFile be called directly, without a
                  // directory scan.
                  dirent entry = {};
                  strcpy(entry.d_name, "100.log");
                  KRM::selectFileStart = 200;
                  KRM::selectFileEnd = 300;
                  std::thread([&] {
                      // Fresh bounds in a thread of its own: nothing selected.
                      EXPECT_EQ(KRM::selectFile(&entry), 0);
                  }).join();
              }));
}

TEST(ActionLog, NoDirectoryConfigured)
{
    // With no FakeKernel and no logDir, the node's config has no ACTIONLOGDIR, so the call fails
    // with -31 and leaves the caller's text as it was.
    EXPECT_EQ(0, runInSysRoot([](SysRoot&) {
                  int from = 0, to = 1;
                  std::string text = "kept";
                  EXPECT_EQ(KRM::getActionLog(from, to, &text, 0), -31);
                  EXPECT_STREQ(getErrorMessage(),
                               "cannot read VE#0 config, parameter ACTIONLOGDIR");
                  EXPECT_EQ(text, "kept");
              }));
}

} // namespace
