// The per-VE lock file in a node tree: its exact text, stale locks (a dead
// owner, a text without number and word) taken over, living owners (another
// process, or this one) respected, the file's removal, and twenty processes
// racing for one stale lock.
#include "sys/support/LockTestSupport.h"
#include "sys/support/SysRoot.h"

#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "support/HostLocale.h"
#include "support/TestSupport.h"
#include "sys/platform/VELock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using krasystest::deadPid;
using krasystest::LivingChild;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Names = std::vector<std::string>;

namespace {

// VE id of every lock in this file; LockedVE spells the lock path out as "101.lck", so that path
// must change along with this id.
const int kVE = 101;
// Transition number handed to VELock; the expected lock text calls it "starting-repair", while
// transition 12 in other cases is expected as "stopping-repair".
const int kStartingRepair = 11;

// Expected lock text for a lock taken by this very process: its pid, a line feed, the transition
// name, e.g. pid 4321 gives "4321\nstarting-repair". A forked racer's lock names the racer's pid
// instead, so the race test builds its text by hand.
std::string ownText(const char* transition = "starting-repair")
{
    return std::to_string(getpid()) + "\n" + transition;
}


// The VE of the lock, and its lock file's path.
struct LockedVE {
    // bufs is declared before ve, so it is built first and its pointer is valid when ve is
    // constructed; destruction runs the other way, ve before bufs.
    explicit LockedVE(SysRoot& node)
        : bufs(newInMemoryAccessBufs()), ve(kVE, bufs.get()), file(node.lockDir() + "/101.lck")
    {
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRAVECore ve;
    std::string file;
};

// The platform's tools read the lock's pid as the C locale writes it: in
// any locale the program took, a pid of four digits or more is written
// without a dot between its thousands.
class VELockInAnyLocale : public testing::TestWithParam<kratest::HostLocaleBy> {};

// The locale is taken before runInSysRoot, so the lock below is written under it; the ASSERT stops
// the case if the locale could not be taken.
TEST_P(VELockInAnyLocale, WritesThePidAndTheTransitionNameAndTheDestructorRemovesTheFile)
{
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  LockedVE locked(node);
                  {
                      VELock lock(locked.ve, kStartingRepair);
                      // lock() returns 0 when the lock is taken; the other cases show 1 for a lock
                      // held by a living process and -1 for a failure.
                      ASSERT_EQ(lock.lock(), 0);
                      EXPECT_TRUE(lock.held);
                      EXPECT_EQ(lock.path, locked.file);
                      EXPECT_EQ(kratest::readFile(locked.file), ownText());
                      struct stat info;
                      ASSERT_EQ(stat(locked.file.c_str(), &info), 0);
                      // Masking with 07777 drops the file-type bits and keeps the permission and
                      // special bits, so the file must be exactly 0644.
                      EXPECT_EQ(info.st_mode & 07777, 0644u);
                      // Only the lock file itself may be left in the directory, with no helper or
                      // temporary entries beside it.
                      EXPECT_EQ(kratest::directoryEntries(node.lockDir()), Names{"101.lck"});
                  }
                  // The inner scope has ended, so the held lock's destructor has removed its file
                  // and the directory is empty again.
                  EXPECT_TRUE(kratest::directoryEntries(node.lockDir()).empty());
              }),
              0);
}

// One run of the locale case per entry of kHostLocales, each named by hostLocaleName.
INSTANTIATE_TEST_SUITE_P(Host, VELockInAnyLocale, kratest::kHostLocales, kratest::hostLocaleName);

TEST(VELock, TakesOverStaleLocks)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  LockedVE locked(node);
                  // A number alone is stale even when it names a living process.
                  for (const std::string& stale :
                       {std::to_string(deadPid()) + "\nstopping", std::to_string(getpid()),
                        std::string(), std::string("stopping 12")}) {
                      // The four texts are a dead pid with a word, this process's pid with no
                      // word, an empty file, and a word before a number; each must be taken over.
                      ASSERT_TRUE(kratest::writeFile(locked.file, stale));
                      // Transition 12, so after the takeover the file must read this pid and
                      // "stopping-repair".
                      VELock lock(locked.ve, 12);
                      EXPECT_EQ(lock.lock(), 0) << stale;
                      EXPECT_EQ(kratest::readFile(locked.file), ownText("stopping-repair"));
                      // The takeover leaves exactly one entry, so the stale file is replaced and
                      // not kept beside the new one.
                      EXPECT_EQ(kratest::directoryEntries(node.lockDir()).size(), 1u);
                  }
              }),
              0);
}

TEST(VELock, ALivingOwnerKeepsTheLockAndSoDoesThisProcess)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  LockedVE locked(node);
                  {
                      // LivingChild keeps a process alive for this scope, so its pid names a
                      // living owner other than this process.
                      LivingChild owner;
                      std::string text = std::to_string(owner.pid()) + "\nsetting";
                      ASSERT_TRUE(kratest::writeFile(locked.file, text));
                      VELock lock(locked.ve, kStartingRepair);
                      // 1 means someone else holds the lock: held stays false and the owner's text
                      // is untouched.
                      EXPECT_EQ(lock.lock(), 1);
                      EXPECT_FALSE(lock.held);
                      EXPECT_EQ(kratest::readFile(locked.file), text);
                      // Not held: unlocking leaves the owner's file alone.
                      EXPECT_EQ(lock.unlock(), -1);
                      EXPECT_EQ(kratest::readFile(locked.file), text);
                      // The owner's file is removed by hand, so the second half starts with no
                      // lock file.
                      ASSERT_EQ(unlink(locked.file.c_str()), 0);
                  }
                  VELock first(locked.ve, kStartingRepair);
                  ASSERT_EQ(first.lock(), 0);
                  // Same process, other transition: the file names this living pid, so the second
                  // VELock gets 1 as well.
                  VELock second(locked.ve, 12);
                  EXPECT_EQ(second.lock(), 1);
                  // A repeated lock() by the holder also answers 1, but per the next check it does
                  // not drop the lock.
                  EXPECT_EQ(first.lock(), 1);
                  EXPECT_TRUE(first.held) << "a second lock() of the holder keeps its lock";
                  // The file still names the first transition, so neither later call rewrote it.
                  EXPECT_EQ(kratest::readFile(locked.file), ownText());
              }),
              0);
}

TEST(VELock, AfterUnlockAFileMadeSinceIsNotTouched)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  LockedVE locked(node);
                  {
                      VELock lock(locked.ve, kStartingRepair);
                      ASSERT_EQ(lock.lock(), 0);
                      // unlock() of a held lock returns 0, clears held and removes the file.
                      EXPECT_EQ(lock.unlock(), 0);
                      EXPECT_FALSE(lock.held);
                      EXPECT_TRUE(kratest::directoryEntries(node.lockDir()).empty());
                      // A file made after unlock(); the destructor at the end of the scope must
                      // leave it because the lock is no longer held.
                      ASSERT_TRUE(kratest::writeFile(locked.file, "1\nsetting"));
                  }
                  EXPECT_EQ(kratest::readFile(locked.file), "1\nsetting");
              }),
              0);
}

TEST(VELock, NoLockDirectoryFailsAndWritesNothing)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  LockedVE locked(node);
                  // Snapshot of the whole vz tree, so the end can show that the failed locks
                  // created nothing anywhere under it.
                  Names tree = kratest::directoryEntries(node.path() + "/vz");
                  // An empty lock directory setting makes lock() fail with -1.
                  node.access.lockDir.clear();
                  VELock unset(locked.ve, kStartingRepair);
                  EXPECT_EQ(unset.lock(), -1);
                  EXPECT_FALSE(unset.held);
                  // A directory that does not exist also fails, and lock() must not create it.
                  node.access.lockDir = node.path() + "/vz/missing";
                  VELock missing(locked.ve, kStartingRepair);
                  EXPECT_EQ(missing.lock(), -1);
                  EXPECT_FALSE(missing.held);
                  EXPECT_TRUE(kratest::directoryEntries(node.lockDir()).empty());
                  // The vz listing still equals the snapshot, so neither "missing" nor a lock file
                  // was made.
                  EXPECT_EQ(kratest::directoryEntries(node.path() + "/vz"), tree);
              }),
              0);
}

// Each racer waits at the start line, answers with its lock() result and
// stays alive until every racer has answered, so that the winner's lock has
// a living owner while the others look at it.
TEST(VELock, OneOfTwentyRacersForAStaleLockWins)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  LockedVE locked(node);
                  // The stale lock names a dead pid, so every racer has to take it over and only
                  // one may succeed.
                  ASSERT_TRUE(kratest::writeFile(locked.file, std::to_string(deadPid()) + "\nmoving"));
                  const int racers = 20;
                  // start is closed by the parent to release all racers at once; answers carries
                  // fixed-size pid/result records; closing release's write end lets the racers
                  // exit.
                  int start[2], answers[2], release[2];
                  ASSERT_EQ(pipe(start), 0);
                  ASSERT_EQ(pipe(answers), 0);
                  ASSERT_EQ(pipe(release), 0);
                  std::vector<pid_t> pids;
                  for (int i = 0; i < racers; ++i) {
                      pid_t pid = fork();
                      if (pid == 0) {
                          // Each child closes its own copies of the write ends, otherwise its
                          // reads on start and release could never see end-of-file.
                          close(start[1]);
                          close(release[1]);
                          char byte;
                          // Blocks until every write end of start is closed, which happens only
                          // when the parent closes its own after all forks.
                          while (read(start[0], &byte, 1) > 0) {
                          }
                          VELock lock(locked.ve, kStartingRepair);
                          struct {
                              pid_t pid;
                              int result;
                          } answer = {getpid(), lock.lock()};
                          // A record of two ints is far below PIPE_BUF, so each write is atomic
                          // and the twenty racers' records never interleave.
                          if (write(answers[1], &answer, sizeof(answer)) != sizeof(answer))
                              _exit(2);
                          while (read(release[0], &byte, 1) > 0) {
                          }
                          // _exit also skips atexit handlers and the static destructors the child
                          // inherited from the parent.
                          _exit(0); // the winner's lock stays for the parent to read
                      }
                      pids.push_back(pid);
                  }
                  // The parent never reads start; once it closes both ends, no writer is left and
                  // every racer's read returns 0.
                  close(start[0]);
                  close(start[1]); // off they go
                  // With the parent's write end closed, the read loop gets end-of-file if all
                  // racers die before answering, instead of blocking.
                  close(answers[1]);
                  std::vector<pid_t> winners;
                  int answered = 0;
                  struct {
                      pid_t pid;
                      int result;
                  } answer;
                  // Each read takes exactly one record; a short read ends the loop.
                  while (read(answers[0], &answer, sizeof(answer)) == sizeof(answer)) {
                      ++answered;
                      EXPECT_TRUE(answer.result == 0 || answer.result == 1) << answer.result;
                      if (answer.result == 0)
                          winners.push_back(answer.pid);
                      // The loop must break here: the racers keep answers open while they wait on
                      // release, so no end-of-file would come.
                      if (answered == racers)
                          break;
                  }
                  EXPECT_EQ(answered, racers);
                  ASSERT_EQ(winners.size(), 1u);
                  // The file names the winner's pid, not the parent's, which is why ownText() is
                  // not used.
                  EXPECT_EQ(kratest::readFile(locked.file),
                            std::to_string(winners[0]) + "\nstarting-repair");
                  EXPECT_EQ(kratest::directoryEntries(node.lockDir()), Names{"101.lck"});
                  // Closing release ends every racer's wait, so each exits with 0.
                  close(release[1]);
                  for (pid_t pid : pids) {
                      int status = -1;
                      EXPECT_EQ(waitpid(pid, &status, 0), pid);
                      // Status 0 is a normal exit with code 0; a failed answer write would have
                      // shown exit code 2.
                      EXPECT_EQ(status, 0);
                  }
                  close(answers[0]);
                  close(release[0]);
              }),
              0);
}

} // namespace
