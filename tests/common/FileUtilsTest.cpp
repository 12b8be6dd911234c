/*
 * Tests the file helpers: copying and appending streams and files, file and string round trips,
 * reading a whole file into a growing malloc buffer, checking that entries exist, adding an SSH
 * key line, creating a file exclusively, and the fixed-buffer line reader. Each case works in a
 * fresh temporary directory under the leak-checking fixture.
 */
#include "common/FileUtils.h"
#include "FdLeakCheck.h"
#include "common/IfstreamEx.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class FileUtils : public kratest::NoFdLeak {
protected:
    kratest::TempDir dir;
};

// Letters cycle a to z, with every 977th one shifted up by one. The text then does not repeat
// every 26 bytes, so a misplaced chunk shows as a mismatch.
std::string pattern(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = char('a' + i % 26 + (i % 977 == 0 ? 1 : 0));
    return text;
}

mode_t modeOf(const std::string& path)
{
    struct stat info;
    // Permission bits only, or 0 when stat fails.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

TEST_F(FileUtils, CopyStreamFileAndAppend)
{
    std::string big = pattern(20000);
    std::istringstream in(big);
    std::ostringstream out;
    EXPECT_EQ(0, copyStream(in, out));
    EXPECT_EQ(big, out.str());

    std::istringstream more("x");
    std::ostringstream broken;
    // A stream in the bad state must make copyStream return -1.
    broken.setstate(std::ios_base::badbit);
    EXPECT_EQ(-1, copyStream(more, broken));

    ASSERT_TRUE(kratest::writeFile(dir.file("src"), big));
    ASSERT_TRUE(kratest::writeFile(dir.file("dst"), std::string(30000, 'z')));
    // The 30000-byte destination is truncated, leaving only the 20000 source bytes.
    EXPECT_EQ(0, copyFile(dir.file("src").c_str(), dir.file("dst").c_str()));
    EXPECT_EQ(big, kratest::readFile(dir.file("dst")));
    EXPECT_EQ(-1, copyFile(dir.file("missing").c_str(), dir.file("dst").c_str()));
    EXPECT_EQ(-1, copyFile(dir.file("src").c_str(), dir.file("no/dst").c_str()));

    // With ate, writing starts after "head:", so appendFile adds to the end.
    std::ostringstream collected("head:", std::ios_base::ate);
    EXPECT_EQ(0, appendFile(dir.file("src").c_str(), collected));
    EXPECT_EQ("head:" + big, collected.str());
    EXPECT_EQ(-1, appendFile(dir.file("missing").c_str(), collected));
    EXPECT_EQ(-1, appendFile(dir.file("src").c_str(), broken));
}

TEST_F(FileUtils, FileToStringAndBack)
{
    std::string text = "keep";
    // With append true, a failed read keeps the string. With false, the string is cleared even on
    // failure.
    EXPECT_EQ(-1, file2str(dir.file("missing").c_str(), text, true));
    EXPECT_EQ("keep", text);
    EXPECT_EQ(-1, file2str(dir.file("missing").c_str(), text, false));
    EXPECT_EQ("", text);

    std::string content = pattern(9000);
    EXPECT_EQ(0, str2file(dir.file("f").c_str(), content));
    EXPECT_EQ(content, kratest::readFile(dir.file("f")));
    // str2file truncates, so "short" replaces the 9000 bytes.
    EXPECT_EQ(0, str2file(dir.file("f").c_str(), "short"));
    text = "old:";
    EXPECT_EQ(0, file2str(dir.file("f").c_str(), text, true));
    EXPECT_EQ("old:short", text);
    // Without the flag, the text is replaced.
    EXPECT_EQ(0, file2str(dir.file("f").c_str(), text));
    EXPECT_EQ("short", text);
    EXPECT_EQ(-1, str2file(dir.file("no/f").c_str(), "x"));
}

TEST_F(FileUtils, ReadFullFileGrowsAndKeepsItsBuffer)
{
    ASSERT_TRUE(kratest::writeFile(dir.file("empty"), ""));
    ASSERT_TRUE(kratest::writeFile(dir.file("page"), pattern(4096)));
    ASSERT_TRUE(kratest::writeFile(dir.file("five"), "12345"));
    ASSERT_TRUE(kratest::writeFile(dir.file("big"), pattern(10000)));

    // readFullFile allocates when given null and grows the buffer to fit the file plus a
    // terminator. It returns the byte count and does not shrink the buffer for smaller files.
    char* buffer = nullptr;
    int capacity = 0;
    EXPECT_EQ(-1, readFullFile(dir.file("missing").c_str(), &buffer, &capacity));
    EXPECT_EQ(nullptr, buffer);
    // An empty file still gets a 4096-byte buffer holding only the terminator.
    EXPECT_EQ(0, readFullFile(dir.file("empty").c_str(), &buffer, &capacity));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(4096, capacity);
    EXPECT_EQ('\0', buffer[0]);
    // 4096 bytes plus a terminator need 4097, so the capacity doubles to 8192. The 10000-byte file
    // later doubles it to 16384.
    EXPECT_EQ(4096, readFullFile(dir.file("page").c_str(), &buffer, &capacity));
    EXPECT_EQ(8192, capacity);
    EXPECT_EQ(pattern(4096), std::string(buffer));
    EXPECT_EQ(5, readFullFile(dir.file("five").c_str(), &buffer, &capacity));
    EXPECT_EQ(8192, capacity);
    EXPECT_STREQ("12345", buffer);
    EXPECT_EQ(10000, readFullFile(dir.file("big").c_str(), &buffer, &capacity));
    EXPECT_EQ(16384, capacity);
    EXPECT_EQ(pattern(10000), std::string(buffer));
    free(buffer);

    // A caller's own small buffer grows the same way.
    capacity = 1;
    buffer = static_cast<char*>(malloc(1));
    EXPECT_EQ(5, readFullFile(dir.file("five").c_str(), &buffer, &capacity));
    // Five bytes and a terminator need 6, so the capacity doubles from 1 to 2, 4 and then 8.
    EXPECT_EQ(8, capacity);
    EXPECT_STREQ("12345", buffer);
    free(buffer);
}

TEST_F(FileUtils, EntryExistence)
{
    ASSERT_TRUE(kratest::writeFile(dir.file("f"), "x"));
    ASSERT_EQ(0, symlink(dir.file("f").c_str(), dir.file("link").c_str()));
    ASSERT_EQ(0, symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()));
    // Type 0 accepts any kind of entry, while S_IFREG requires a regular file.
    EXPECT_EQ(0, fentryExists(dir.file("missing").c_str(), 0));
    EXPECT_EQ(1, fentryExists(dir.path().c_str(), 0));
    EXPECT_EQ(0, fentryExists(dir.path().c_str(), S_IFREG));
    EXPECT_EQ(1, fentryExists(dir.file("f").c_str(), S_IFREG));
    // The type check follows symlinks: a link to a file counts, and a dangling link does not
    // exist.
    EXPECT_EQ(1, fentryExists(dir.file("link").c_str(), S_IFREG));
    EXPECT_EQ(0, fentryExists(dir.file("dangling").c_str(), 0));
}

TEST_F(FileUtils, SshKeyAddedOnceAsALine)
{
    std::string keys = dir.file("authorized_keys");
    // Runs in a child so umask(0) does not reach this process. The 0600 mode that results
    // therefore does not come from the umask.
    EXPECT_IN_CHILD({
        umask(0);
        EXPECT_EQ(0, setSshKey(keys.c_str(), "ssh-rsa AAAA one"));
    });
    EXPECT_EQ("ssh-rsa AAAA one\n", kratest::readFile(keys));
    EXPECT_EQ(0600u, modeOf(keys));

    EXPECT_EQ(0, setSshKey(keys.c_str(), "ssh-rsa AAAA one"));
    // Keys are compared as whole lines, so a prefix of an existing key is added as a new line.
    EXPECT_EQ(0, setSshKey(keys.c_str(), "ssh-rsa AAAA"));
    EXPECT_EQ("ssh-rsa AAAA one\nssh-rsa AAAA\n", kratest::readFile(keys));

    ASSERT_TRUE(kratest::writeFile(keys, "first\nlast-without-newline", 0644));
    // A last line with no newline still matches, and the file and its 0644 mode stay as they were.
    EXPECT_EQ(0, setSshKey(keys.c_str(), "last-without-newline"));
    EXPECT_EQ(0, setSshKey(keys.c_str(), "first"));
    EXPECT_EQ("first\nlast-without-newline", kratest::readFile(keys));
    EXPECT_EQ(0644u, modeOf(keys));

    // A key containing a newline, a carriage return or a NUL is refused, and the file is left
    // unchanged.
    for (const std::string& bad : {std::string("a\ncommand=\"x\" b"), std::string("a\rb"),
                                   std::string("a\0b", 3), std::string("first\n")}) {
        EXPECT_EQ(-1, setSshKey(keys.c_str(), bad));
    }
    EXPECT_EQ("first\nlast-without-newline", kratest::readFile(keys));
    EXPECT_EQ(-1, setSshKey(dir.file("no/keys").c_str(), "k"));
}

TEST_F(FileUtils, ExclusiveCreationRefusesPlantedEntries)
{
    int fd = createExclusiveFile(dir.file("new").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    EXPECT_EQ(0600u, modeOf(dir.file("new")));
    EXPECT_EQ(-1, createExclusiveFile(dir.file("new").c_str()));
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file("planted").c_str()));
    // A symlink at the name is refused, and its target is not created.
    EXPECT_EQ(-1, createExclusiveFile(dir.file("planted").c_str()));
    EXPECT_EQ(0, fentryExists(dir.file("target").c_str()));
}

TEST_F(FileUtils, LineReaderWithFixedBuffer)
{
    ASSERT_TRUE(kratest::writeFile(dir.file("lines"), "one\n\nthree\nlast"));
    ifstreamEx lines(dir.file("lines").c_str(), 4096);
    ASSERT_TRUE(lines.is_open());
    std::vector<std::string> read;
    // Each line is stored in buffer() without its newline. A last line with no newline is still
    // returned, and the reader is at end of file afterwards.
    while (!lines.getline().fail())
        read.push_back(lines.buffer());
    EXPECT_EQ((std::vector<std::string>{"one", "", "three", "last"}), read);
    EXPECT_TRUE(lines.eof());

    ASSERT_TRUE(kratest::writeFile(dir.file("long"), "12345678\nab\n"));
    ifstreamEx narrow(dir.file("long").c_str(), 8);
    // One byte goes to the terminator, so an 8-character line fails and the buffer keeps its first
    // 7 characters.
    EXPECT_TRUE(narrow.getline().fail()); // 8 characters do not fit in 8 bytes
    EXPECT_STREQ("1234567", narrow.buffer());

    ifstreamEx missing(dir.file("missing").c_str(), 4096);
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.getline().fail());
}
