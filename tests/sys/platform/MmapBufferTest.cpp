// File-backed spaces in a temporary directory: a writer's file follows its
// blocks, its last handle removes only its own file, a read view maps what
// the file gained and nothing of a file it must not trust, and a constant
// view maps the first bytes of a file long enough.
#include "support/TestSupport.h"
#include "sys/platform/VMBufMmapRead.h"
#include "sys/platform/VMBufMmapWrite.h"
#include "sys/platform/VMBufMmapWriteConst.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A directory with the paths the spaces use (they keep the pointers).
struct MmapDir {
    kratest::TempDir dir;
    const std::string cache = dir.file("vecache");
    const std::string fresh = dir.file("vecache.new");
    const std::string other = dir.file("other");

    static long long sizeOf(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};

// The bytes mapped by a space's blocks.
long long mappedTotal(const VMBufMmap& space)
{
    long long total = 0;
    const KRAHeapManagementType* heap = space.getHeap();
    for (int i = 0; i < heap->getBlockCount(); ++i)
        total += heap->getBlock(i).size();
    return total;
}

TEST(MmapBuffer, WriterFileFollowsItsBlocks)
{
    MmapDir d;
    VMBufMmapWrite space(d.fresh.c_str());
    EXPECT_FALSE(MmapDir::exists(d.fresh)) << "nothing before the first block";
    int first = space.allocate(100);
    ASSERT_NE(first, -1);
    struct stat info;
    ASSERT_EQ(stat(d.fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 65536);
    int flags = fcntl(space.getMmap()->fd, F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0);

    // Grow past several blocks: the file's length is the mapped total.
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(space.allocate(70000), -1);
    EXPECT_GT(space.getHeap()->getBlockCount(), 0);
    EXPECT_EQ(MmapDir::sizeOf(d.fresh), mappedTotal(space));
    EXPECT_EQ(space.getMmap()->offset, mappedTotal(space));
    EXPECT_EQ(space.syncMap(), 0);
}

TEST(MmapBuffer, WriterRefusesBlocksPastTheOffsets)
{
    MmapDir d;
    VMBufMmapWrite space(d.fresh.c_str());
    ASSERT_NE(space.allocate(16), -1);
    // As if the file already reached nearly 2 GiB: the next block would
    // pass 2^31 - 1 and is refused before the file grows.
    space.getMmap()->offset = INT32_MAX - 4096;
    EXPECT_EQ(space.allocMemory(nullptr, 65536), -1);
    EXPECT_EQ(MmapDir::sizeOf(d.fresh), 65536);
}

TEST(MmapBuffer, MovedWriterRemovesTheNewPathOnly)
{
    MmapDir d;
    {
        VMBufMmapWrite space(d.fresh.c_str());
        ASSERT_NE(space.allocate(8), -1);
        ASSERT_EQ(space.moveMap(d.cache.c_str()), 0);
        EXPECT_EQ(space.getMmap()->path, d.cache.c_str());
        EXPECT_FALSE(MmapDir::exists(d.fresh));
        ASSERT_TRUE(kratest::writeFile(d.fresh, "someone else's"));
        EXPECT_EQ(space.moveMap(d.dir.file("missing/x").c_str()), -1);
        EXPECT_EQ(space.getMmap()->path, d.cache.c_str());
    }
    EXPECT_FALSE(MmapDir::exists(d.cache));
    EXPECT_EQ(kratest::readFile(d.fresh), "someone else's");
}

TEST(MmapBuffer, OnlyTheLastHandleReleases)
{
    MmapDir d;
    auto* first = new VMBufMmapWrite(d.fresh.c_str());
    int offset = first->allocate(4);
    ASSERT_NE(offset, -1);
    std::memcpy(first->getPoint(offset), "abc", 4);
    std::unique_ptr<KRAVMBuf> second(first->copy());
    delete first;
    EXPECT_TRUE(MmapDir::exists(d.fresh));
    EXPECT_STREQ(static_cast<const char*>(second->getPoint(offset)), "abc") << "still mapped";
    second.reset();
    EXPECT_FALSE(MmapDir::exists(d.fresh));
}

TEST(MmapBuffer, WriterLeavesAFilePublishedOverItsPath)
{
    MmapDir d;
    {
        VMBufMmapWrite space(d.cache.c_str());
        ASSERT_NE(space.allocate(8), -1);
        // The next cache is renamed over this one's name before it goes.
        ASSERT_TRUE(kratest::writeFile(d.other, "next cache"));
        ASSERT_EQ(rename(d.other.c_str(), d.cache.c_str()), 0);
    }
    EXPECT_EQ(kratest::readFile(d.cache), "next cache");
}

TEST(MmapBuffer, ReadViewMapsWhatTheFileGained)
{
    MmapDir d;
    VMBufMmapWrite writer(d.cache.c_str());
    int early = writer.allocate(16);
    ASSERT_NE(early, -1);
    std::memcpy(writer.getPoint(early), "early", 6);

    VMBufMmapRead reader(d.cache.c_str());
    ASSERT_STREQ(static_cast<const char*>(reader.getPoint(early)), "early");
    ASSERT_EQ(reader.getHeap()->getBlockCount(), 1);
    EXPECT_EQ(reader.getPoint(65536), nullptr) << "past the end";
    EXPECT_EQ(reader.getPoint(-1), nullptr);

    // The writer grows its file by a block the reader has not mapped.
    int late = writer.allocate(65536);
    ASSERT_GE(late, 65536);
    std::memcpy(writer.getPoint(late), "late", 5);
    int blocks = reader.getHeap()->getBlockCount();
    void* found = reader.getRecord(late);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(static_cast<const char*>(found), "late");
    EXPECT_LE(reader.getHeap()->getBlockCount() - blocks, 1) << "one more mapping";
    EXPECT_EQ(reader.getMmap()->offset, MmapDir::sizeOf(d.cache));
    EXPECT_EQ(reader.getPoint(static_cast<int>(MmapDir::sizeOf(d.cache))), nullptr);
    EXPECT_EQ(reader.allocate(8), -1) << "a view stores nothing";
    EXPECT_EQ(reader.alloc(8), -1);
}

TEST(MmapBuffer, ReadViewOfAMissingFileWaitsForIt)
{
    MmapDir d;
    VMBufMmapRead reader(d.cache.c_str());
    EXPECT_EQ(reader.getPoint(4), nullptr);
    EXPECT_EQ(reader.getRange(4, 28), nullptr);
    VMBufMmapWrite writer(d.cache.c_str());
    int offset = writer.allocate(28);
    ASSERT_EQ(offset, 4);
    EXPECT_NE(reader.getRange(4, 28), nullptr);
}

// Files a read view must not map: each gives no block and no hang.
TEST(MmapBuffer, ReadViewRefusesUntrustedFiles)
{
    MmapDir d;
    ASSERT_EQ(mkfifo(d.dir.file("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(kratest::writeFile(d.other, std::string(4096, 'x')));
    ASSERT_EQ(symlink(d.other.c_str(), d.dir.file("link").c_str()), 0);
    // Sparse: no disk is used for its 3 GiB.
    int fd = open(d.dir.file("huge").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
    close(fd);
    for (const char* name : {"fifo", "link", "huge"}) {
        const std::string path = d.dir.file(name);
        VMBufMmapRead reader(path.c_str());
        EXPECT_EQ(reader.getPoint(0), nullptr) << name;
        EXPECT_EQ(reader.getHeap()->getBlockCount(), 0) << name;
    }
}

TEST(MmapBuffer, ConstantViewNeedsItsRoundedSize)
{
    MmapDir d;
    ASSERT_TRUE(kratest::writeFile(d.other, std::string(31, '\0')));
    {
        VMBufMmapWriteConst view(d.other.c_str(), 28);
        EXPECT_EQ(view.getPoint(4), nullptr) << "28 bytes become 32";
    }
    ASSERT_TRUE(kratest::writeFile(d.other, std::string(32, '\0')));
    {
        VMBufMmapWriteConst view(d.other.c_str(), 28);
        ASSERT_NE(view.getPoint(4), nullptr);
        std::memcpy(view.getPoint(4), "mark", 4);
        EXPECT_EQ(view.allocate(4), -1);
    }
    EXPECT_EQ(kratest::readFile(d.other).substr(4, 4), "mark");
    EXPECT_EQ(MmapDir::sizeOf(d.other), 32) << "neither grown nor removed";
    VMBufMmapWriteConst missing(d.cache.c_str(), 28);
    EXPECT_EQ(missing.getPoint(4), nullptr);
}

} // namespace
