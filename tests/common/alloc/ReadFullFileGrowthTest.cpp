// Runs readFullFile against an allocator that refuses blocks above 1 MiB, to
// see a failed growth keep the caller's buffer. Needs AddressSanitizer, whose
// options are set here for this program only.
#include "common/FileUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1";
}
constexpr bool kAllocatorLimited = true;
#else
constexpr bool kAllocatorLimited = false;
#endif

TEST(ReadFullFileGrowth, FailedGrowthKeepsBufferAndCapacity)
{
    if (!kAllocatorLimited)
        GTEST_SKIP() << "needs the sanitizer's allocation limit";
    kratest::TempDir dir;
    // 1.5 MiB written in pieces: no block of this test may pass the limit either.
    std::string piece(64 * 1024, 'q');
    int fd = open(dir.file("big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(ssize_t(piece.size()), write(fd, piece.data(), piece.size()));
    close(fd);

    char* buffer = nullptr;
    int capacity = 0;
    EXPECT_EQ(-1, readFullFile(dir.file("big").c_str(), &buffer, &capacity));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(1024 * 1024, capacity);
    int same = 0;
    while (same < capacity && buffer[same] == 'q')
        ++same;
    EXPECT_EQ(capacity, same); // what was read before the growth failed is still there

    // The kept buffer still serves the next, smaller file.
    ASSERT_TRUE(kratest::writeFile(dir.file("small"), "abc"));
    EXPECT_EQ(3, readFullFile(dir.file("small").c_str(), &buffer, &capacity));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(1024 * 1024, capacity);
    free(buffer);
}
