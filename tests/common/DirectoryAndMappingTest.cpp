/*
 * Tests directory listing and whole-file mapping in a temporary directory. Its fixture fails any
 * case that ends with a different number of open descriptors than it started with.
 */
#include "FdLeakCheck.h"
#include "common/MmapFile.h"
#include "common/OpenDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

namespace {

class Listing : public kratest::NoFdLeak {
protected:
    kratest::TempDir dir;
};

} // namespace

TEST_F(Listing, EntriesWithDotsAndRealDirectories)
{
    ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
    ASSERT_TRUE(kratest::writeFile(dir.file("file"), "x"));
    ASSERT_EQ(0, symlink(dir.file("sub").c_str(), dir.file("link").c_str()));

    // With true, "." and ".." are listed as well, and both report isDots.
    OpenDir listing(dir.path().c_str(), true);
    ASSERT_TRUE(listing);
    std::map<std::string, std::pair<int, int>> seen; // name -> (isDir, isDots)
    while (listing.read())
        seen[listing.name()] = {listing.isDir(), listing.isDots()};
    std::map<std::string, std::pair<int, int>> expected = {
        {".", {1, 1}}, {"..", {1, 1}}, {"sub", {1, 0}}, {"file", {0, 0}}, {"link", {0, 0}},
    };
    EXPECT_EQ(expected, seen);
    listing.close();
    EXPECT_FALSE(listing);
    // A second close is accepted.
    listing.close();

    OpenDir missing(dir.file("missing").c_str());
    EXPECT_FALSE(missing);
    OpenDir notDirectory(dir.file("file").c_str());
    EXPECT_FALSE(notDirectory);
}

TEST_F(Listing, MappingWholeFiles)
{
    ASSERT_TRUE(kratest::writeFile(dir.file("empty"), ""));
    ASSERT_TRUE(kratest::writeFile(dir.file("log"), "line one\nline two\n"));

    MmapFile empty(dir.file("empty").c_str(), O_RDONLY);
    // An empty file yields no mapping and size 0, and the size stays 0 until mapWhole succeeds.
    EXPECT_EQ(nullptr, empty.mapWhole());
    EXPECT_EQ(0, empty.getMapSize());
    MmapFile missing(dir.file("missing").c_str(), O_RDONLY);
    EXPECT_EQ(nullptr, missing.mapWhole());

    MmapFile log(dir.file("log").c_str(), O_RDONLY);
    EXPECT_EQ(0, log.getMapSize());
    const char* start = static_cast<const char*>(log.mapWhole());
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(18, log.getMapSize());
    EXPECT_EQ(0, memcmp(start, "line one\nline two\n", 18));
    ASSERT_NE(nullptr, log.mapWhole()); // mapping again releases the first one
    log.unmap();
    EXPECT_EQ(0, log.getMapSize());
    log.unmap();
}
