/*
 * Tests directory change notification through the process-wide FileModFlags slots. init arms a
 * slot on a directory, a signal handler marks the slot when an entry changes, and get reports the
 * mark once and then clears it. Each case runs in a child process so that slots, signal actions
 * and resource limits set there stay out of later cases. The fixture skips every case when the
 * kernel offers no directory notification.
 */
#include "common/FileModEvent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// True when this kernel offers directory notification.
bool dnotifyAvailable()
{
    int fd = open("/tmp", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result = fcntl(fd, F_NOTIFY, DN_CREATE);
    int error = errno;
    close(fd);
    // A notify request rejected with EINVAL means the kernel has no support. Any other failure
    // still counts as available.
    return result == 0 || error != EINVAL;
}

void pause(int milliseconds)
{
    // Milliseconds become nanoseconds. Callers pass values under 1000, so tv_nsec stays in range.
    struct timespec delay = {0, milliseconds * 1000000L};
    nanosleep(&delay, nullptr);
}

// The slot's flag once a notification had up to two seconds to arrive.
int changedWithin(FileModEvent& slot)
{
    // 200 polls spaced 10 ms apart make up the two seconds.
    for (int i = 0; i < 200; ++i) {
        if (int changed = slot.get())
            return changed;
        pause(10);
    }
    return 0;
}

// The slot's flag after a short settling time (for changes that must not notify).
int changedAfterSettling(FileModEvent& slot)
{
    pause(100);
    return slot.get();
}

class DirectoryWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!dnotifyAvailable())
            GTEST_SKIP() << "no directory notification on this kernel";
    }
    kratest::TempDir dir;
    kratest::TempDir other;
};

} // namespace

TEST_F(DirectoryWatch, FreshSlotReportsOnceWithoutInit)
{
    // A slot never armed still reports 1 on its first get and 0 after that, and clear drops that
    // first mark.
    EXPECT_IN_CHILD({
        EXPECT_EQ(1, FileModFlags[1].get());
        EXPECT_EQ(0, FileModFlags[1].get());
        FileModFlags[0].clear();
        EXPECT_EQ(0, FileModFlags[0].get());
    });
}

TEST_F(DirectoryWatch, EntryChangesNotifyOthersDoNot)
{
    ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
    ASSERT_TRUE(kratest::writeFile(dir.file("existing"), "x"));
    // A fresh init leaves the slot marked once. Creating, appending to, renaming and removing an
    // entry each mark it again. A chmod and a file written inside a subdirectory are expected to
    // leave it unmarked.
    EXPECT_IN_CHILD({
        FileModEvent& slot = FileModFlags[0];
        ASSERT_EQ(0, slot.init(dir.path().c_str()));
        EXPECT_EQ(1, slot.get());
        EXPECT_EQ(0, slot.get());

        ASSERT_TRUE(kratest::writeFile(dir.file("created"), "x"));
        EXPECT_EQ(1, changedWithin(slot));
        EXPECT_EQ(0, slot.get());

        int fd = open(dir.file("existing").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_EQ(1, write(fd, "y", 1));
        close(fd);
        EXPECT_EQ(1, changedWithin(slot));

        ASSERT_EQ(0, rename(dir.file("created").c_str(), dir.file("renamed").c_str()));
        EXPECT_EQ(1, changedWithin(slot));
        ASSERT_EQ(0, unlink(dir.file("renamed").c_str()));
        EXPECT_EQ(1, changedWithin(slot));

        ASSERT_EQ(0, chmod(dir.file("existing").c_str(), 0600));
        EXPECT_EQ("xy", kratest::readFile(dir.file("existing")));
        ASSERT_TRUE(kratest::writeFile(dir.file("sub/inner"), "x"));
        EXPECT_EQ(0, changedAfterSettling(slot));
    });
}

TEST_F(DirectoryWatch, TwoSlotsAreMarkedSeparately)
{
    // Each slot is marked only for its own directory. The first gets clear the marks that init
    // leaves.
    EXPECT_IN_CHILD({
        ASSERT_EQ(0, FileModFlags[0].init(dir.path().c_str()));
        ASSERT_EQ(0, FileModFlags[1].init(other.path().c_str()));
        FileModFlags[0].get();
        FileModFlags[1].get();
        ASSERT_TRUE(kratest::writeFile(other.file("f"), "x"));
        EXPECT_EQ(1, changedWithin(FileModFlags[1]));
        EXPECT_EQ(0, FileModFlags[0].get());
        ASSERT_TRUE(kratest::writeFile(dir.file("f"), "x"));
        EXPECT_EQ(1, changedWithin(FileModFlags[0]));
        EXPECT_EQ(0, FileModFlags[1].get());
    });
}

TEST_F(DirectoryWatch, FailedInitLeavesSlotIdle)
{
    ASSERT_TRUE(kratest::writeFile(other.file("plain"), "x"));
    // A failed init disarms the slot's earlier watch, so a write into the old directory leaves it
    // unmarked. A regular file is refused too.
    EXPECT_IN_CHILD({
        FileModEvent& slot = FileModFlags[0];
        ASSERT_EQ(0, slot.init(dir.path().c_str()));
        slot.get();
        EXPECT_EQ(-1, slot.init(dir.file("missing").c_str()));
        ASSERT_TRUE(kratest::writeFile(dir.file("f"), "x"));
        EXPECT_EQ(0, changedAfterSettling(slot));
        EXPECT_EQ(-1, slot.init(other.file("plain").c_str())); // not a directory
        EXPECT_EQ(0, slot.get());
    });
}

TEST_F(DirectoryWatch, HandlerRestartsInterruptedCalls)
{
    // The handler uses SA_RESTART, so calls interrupted by the notification resume, and
    // SA_SIGINFO. The signal is SIGRTMIN + 7.
    EXPECT_IN_CHILD({
        ASSERT_EQ(0, FileModFlags[0].init(dir.path().c_str()));
        struct sigaction installed;
        ASSERT_EQ(0, sigaction(FileModEvent::notifySignal(), nullptr, &installed));
        EXPECT_NE(0, installed.sa_flags & SA_RESTART);
        EXPECT_NE(0, installed.sa_flags & SA_SIGINFO);
        EXPECT_EQ(SIGRTMIN + 7, FileModEvent::notifySignal());
    });
}

// With no room to queue the notification signal the kernel sends a plain
// SIGIO: both armed slots are marked (the signal names neither), and SIGIO's
// own action comes back once no slot is armed.
TEST_F(DirectoryWatch, QueueOverflowMarksEveryArmedSlot)
{
    // After slot 0's failed init, SIGIO stays handled while slot 1 is still armed. Only after slot
    // 1's init fails too does SIGIO get its default action back.
    EXPECT_IN_CHILD({
        struct rlimit none; // no signal may wait in a queue
        none.rlim_cur = none.rlim_max = 0;
        ASSERT_EQ(0, setrlimit(RLIMIT_SIGPENDING, &none));
        ASSERT_EQ(0, FileModFlags[0].init(dir.path().c_str()));
        ASSERT_EQ(0, FileModFlags[1].init(other.path().c_str()));
        FileModFlags[0].get();
        FileModFlags[1].get();
        ASSERT_TRUE(kratest::writeFile(dir.file("f"), "x"));
        EXPECT_EQ(1, changedWithin(FileModFlags[0]));
        EXPECT_EQ(1, FileModFlags[1].get());

        EXPECT_EQ(-1, FileModFlags[0].init(dir.file("missing").c_str()));
        struct sigaction installed;
        ASSERT_EQ(0, sigaction(SIGIO, nullptr, &installed));
        EXPECT_NE(SIG_DFL, installed.sa_handler) << "slot 1 is still armed";
        EXPECT_EQ(-1, FileModFlags[1].init(other.file("missing").c_str()));
        ASSERT_EQ(0, sigaction(SIGIO, nullptr, &installed));
        EXPECT_EQ(SIG_DFL, installed.sa_handler);
    });
}
