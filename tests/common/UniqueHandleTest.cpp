// The holders of descriptors, FILE streams and directory listings: each closes
// what it holds exactly once, hands it over or swaps it on request, and never
// lets its close replace the errno a caller is about to report.
#include "common/internal/UniqueHandle.h"
#include "FdLeakCheck.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

using kracommon_files::UniqueDir;
using kracommon_files::UniqueFd;
using kracommon_files::UniqueFile;
using kracommon_files::UniqueMountTable;

namespace {

class Holders : public kratest::NoFdLeak {};

int openNull()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST_F(Holders, DescriptorClosedOnceWhenItGoesOrIsReplaced)
{
    int first = openNull();
    int second = openNull();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        UniqueFd held(first);
        EXPECT_TRUE(held);
        held.reset(first); // the same descriptor again: still held, not closed
        EXPECT_TRUE(isOpen(first));
        held.reset(second);
        EXPECT_FALSE(isOpen(first));
        EXPECT_EQ(held.get(), second);
        UniqueFd moved(std::move(held));
        EXPECT_FALSE(held);
        EXPECT_EQ(held.get(), -1);
        EXPECT_EQ(moved.get(), second);
    }
    EXPECT_FALSE(isOpen(second));

    UniqueFd empty;
    EXPECT_FALSE(empty);
    empty.reset(openNull());
    EXPECT_TRUE(empty);
    empty.reset();
    EXPECT_EQ(empty.get(), -1);
}

TEST_F(Holders, ReleasedDescriptorStaysTheCallers)
{
    int fd = openNull();
    {
        UniqueFd held(fd);
        EXPECT_EQ(held.release(), fd);
        EXPECT_EQ(held.get(), -1);
    }
    EXPECT_TRUE(isOpen(fd));
    close(fd);
}

TEST_F(Holders, CloseKeepsTheCallersErrno)
{
    // A close that fails (the descriptor is gone already) would set EBADF.
    int fd = openNull();
    {
        UniqueFd held(fd);
        close(fd);
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);

    fd = openNull();
    UniqueFd held(fd);
    close(fd);
    errno = ENOSPC;
    held.reset();
    EXPECT_EQ(errno, ENOSPC);
}

TEST_F(Holders, StreamsAndListingsClosedByTheirOwnCall)
{
    kratest::TempDir dir;
    const std::string table = dir.file("mtab");
    ASSERT_TRUE(kratest::writeFile(table, "proc /proc proc rw 0 0\n"));
    const int before = kratest::countOpenFds();
    struct Case {
        const char* what;
        std::function<bool()> holdOne; // holds an open one and reports it
    } cases[] = {
        {"file", [&] { return bool(UniqueFile(fopen(table.c_str(), "re"))); }},
        {"mount table", [&] { return bool(UniqueMountTable(setmntent(table.c_str(), "re"))); }},
        {"directory", [&] { return bool(UniqueDir(opendir(dir.path().c_str()))); }},
        // Nothing held: nothing closed (closing a null stream would crash).
        {"no file", [] { return !UniqueFile(); }},
        {"no directory", [] { return !UniqueDir(nullptr); }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.holdOne()) << c.what;
        EXPECT_EQ(kratest::countOpenFds(), before) << c.what;
    }
}
