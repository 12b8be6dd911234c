// The Service VE's range file: the lenient reader, the whole-file rewrite
// with its backup and the restore, and the agent-user lookup that carries
// the ranges.
#include "sys/support/AccountVE.h"

#include "lib/request/KRANameID.h"
#include "sys/users/UGM.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using krasystest::addAccountVE;
using krasystest::fixtureVE;
using krasystest::readVEFile;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::writeVEFile;

namespace {

// The range file and its backup are paths inside a VE tree, so every check joins them to
// node.veRoot(1) rather than to the machine's own /etc.
const char kFile[] = "/etc/kragent.passwd";
const char kBackup[] = "/etc/kragent.passwd.bak";

// Stat succeeds for a directory as well as a file, so this only tells whether the name is present
// under VE 1's root.
bool exists(SysRoot& node, const char* path)
{
    struct stat info;
    return ::stat((node.veRoot(1) + path).c_str(), &info) == 0;
}

TEST(UGMRanges, Reader)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 1);
                  auto ve = fixtureVE(node, 1);
                  // Each case is the whole file text and the string form of bob's ranges. "0x65"
                  // gives 101 and "010" gives 8, so a leading 0x or 0 picks the base. 4294967296
                  // gives nothing. "bobby" and "bo" do not count as bob. A 70000-character line
                  // does not stop the reading.
                  struct Case {
                      std::string file;
                      const char* expected;
                  } cases[] = {
                      {"bob:101-105,110\n", "101-105,110"},
                      {"bob:0x65\n", "101"},
                      {"bob:010\n", "8"},
                      {"bob:\n", ""},
                      {"bob:abc\n", ""},
                      {"amy:7\nbob:3,5\nbob:4-6", "3-6"}, // two lines: the union, no last line end
                      {"bob:1-x,9\n", ""},                // a broken range ends the list
                      {"bob:9-5,2\n", "2"},               // a range written backwards names nothing
                      {"bob:1 2\n", "1"},
                      {"bob:4294967296\n", ""},
                      {"bobby:1\nbo:2\n", ""},
                      {"#" + std::string(70000, 'x') + "\nbob:5\n", "5"},
                  };
                  // Every case gets a fresh IDRangeArray, so ranges cannot carry over from the
                  // case before. All twelve return 0, so text the reader rejects is skipped rather
                  // than reported.
                  for (const Case& c : cases) {
                      writeVEFile(node, 1, kFile, c.file);
                      IDRangeArray ranges;
                      // The failure note is cut to 40 characters because one file is a
                      // 70000-character comment.
                      EXPECT_EQ(UGM::getVeIDs(*ve, "bob", ranges), 0) << c.file.substr(0, 40);
                      EXPECT_EQ(std::string(ranges), c.expected) << c.file.substr(0, 40);
                  }
                  // A set is added to, never cleared.
                  IDRangeArray kept(1, 1);
                  // kept starts as the single id 1. Reading "bob:3" adds 3, and since 1 and 3 are
                  // not adjacent the result prints as "1,3" instead of a merged range.
                  writeVEFile(node, 1, kFile, "bob:3\n");
                  EXPECT_EQ(UGM::getVeIDs(*ve, "bob", kept), 0);
                  EXPECT_EQ(std::string(kept), "1,3");
                  ::unlink((node.veRoot(1) + kFile).c_str());
                  // A missing range file returns 0 and adds nothing.
                  EXPECT_EQ(UGM::getVeIDs(*ve, "bob", kept), 0);
                  EXPECT_EQ(std::string(kept), "1,3");
                  ::mkdir((node.veRoot(1) + kFile).c_str(), 0755); // no regular file
                  // A directory at the file's path is an error (-7), unlike a missing file.
                  EXPECT_EQ(UGM::getVeIDs(*ve, "bob", kept), -7);
              }),
              0);
}

TEST(UGMRanges, RewriteBackupAndRestore)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 1);
                  auto ve = fixtureVE(node, 1);
                  writeVEFile(node, 1, kFile, "amy:7\nbob:9\n");
                  IDRangeArray ranges(1, 3);
                  // Only bob's line is rewritten; amy's line and its place are kept. The text from
                  // before the write is left in the backup.
                  EXPECT_EQ(UGM::putVeIDs(*ve, "bob", ranges), 0);
                  EXPECT_EQ(readVEFile(node, 1, kFile), "amy:7\nbob:1-3\n");
                  EXPECT_EQ(readVEFile(node, 1, kBackup), "amy:7\nbob:9\n");
                  // The restore puts the backup's text back and then removes the backup, so a
                  // second restore has nothing to use.
                  UGM::revertVeIDs(*ve);
                  EXPECT_EQ(readVEFile(node, 1, kFile), "amy:7\nbob:9\n");
                  EXPECT_FALSE(exists(node, kBackup));

                  writeVEFile(node, 1, kFile, "bob:9\n");
                  // An empty set drops the name's line, and a file holding only bob's line becomes
                  // an empty file rather than going away.
                  EXPECT_EQ(UGM::putVeIDs(*ve, "bob", IDRangeArray()), 0);
                  EXPECT_EQ(readVEFile(node, 1, kFile), "");

                  // A first write removes a stale backup; its restore removes the file.
                  ::unlink((node.veRoot(1) + kFile).c_str());
                  writeVEFile(node, 1, kBackup, "stale:1\n");
                  // With no range file before the write, the stale backup is removed instead of
                  // being refreshed. The later restore then deletes the file, returning to "no
                  // file".
                  EXPECT_EQ(UGM::putVeIDs(*ve, "bob", IDRangeArray(5, 5)), 0);
                  EXPECT_EQ(readVEFile(node, 1, kFile), "bob:5\n");
                  EXPECT_FALSE(exists(node, kBackup));
                  UGM::revertVeIDs(*ve);
                  EXPECT_FALSE(exists(node, kFile));

                  // Names that would split a line are refused before any file changes.
                  writeVEFile(node, 1, kFile, "amy:7\n");
                  // Each of these names is rejected with -6: a colon, a newline, the empty name
                  // and a leading '-'. The check below shows the file is untouched.
                  for (const char* name : {"a:b", "a\nb", "", "-x"})
                      EXPECT_EQ(UGM::putVeIDs(*ve, name, ranges), -6) << name;
                  EXPECT_EQ(readVEFile(node, 1, kFile), "amy:7\n");
                  ::mkdir((node.veRoot(1) + "/etc/kragent.passwd.tmp").c_str(), 0755);
                  // A directory at the .tmp path makes the write fail with -1, so the rewrite goes
                  // through that temporary name before replacing the file.
                  EXPECT_EQ(UGM::putVeIDs(*ve, "bob", ranges), -1);
              }),
              0);
}

TEST(UGMRanges, ServiceVEUsersCarryTheirRanges)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  addAccountVE(node, 1);
                  writeVEFile(node, 1, kFile, "alice:101-102\nbob:7\n");
                  UGM ugm;
                  std::vector<KRAUser> users;
                  // The list lookup for VE 1 attaches each user's line from the range file.
                  // Entries 2 and 4 get the two lines, and entry 0, which has none, gets an empty
                  // list.
                  EXPECT_EQ(ugm.getUser(1, &users, nullptr), 0);
                  ASSERT_EQ(users.size(), 5u);
                  EXPECT_EQ(std::string(users[2].veList), "101-102");
                  EXPECT_EQ(std::string(users[4].veList), "7");
                  EXPECT_TRUE(users[0].veList.empty());
                  KRAUser bob;
                  // The single lookup by uid against the VE core also fills veList.
                  EXPECT_EQ(UGM::getUser(502, *fixtureVE(node, 1), bob), 0);
                  EXPECT_EQ(std::string(bob.veList), "7");
                  // A range file that cannot be read is the lookup's result.
                  ::unlink((node.veRoot(1) + kFile).c_str());
                  ::mkdir((node.veRoot(1) + kFile).c_str(), 0755);
                  // The passwd entry for 502 still exists, yet the unreadable range file's -7 is
                  // what comes back.
                  EXPECT_EQ(UGM::getUser(502, *fixtureVE(node, 1), bob), -7);
              }),
              0);
}

} // namespace
