/*
 * Tests TemporaryFile, a read-write stream on a new file named prefix, ".", and six filled-in
 * characters, made with mode 0600 and close-on-exec. The file is removed when the object goes if
 * the second argument is 1, and kept if it is 0. The tests also cover the name generator with
 * exclusive creation, BackupFile restoring a guarded file unless cleared, and replaceFile, which
 * either puts the new content in place whole or leaves the old file. The TempFiles fixture gives
 * each test a fresh directory and lists it afterwards so any leftover temporary shows up.
 */
#include "common/TemporaryFile.h"
#include "FdLeakCheck.h"
#include "common/BackupFile.h"
#include "common/FileUtils.h"
#include "common/OpenDir.h"
#include "common/internal/FileReplace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

class TempFiles : public kratest::NoFdLeak {
protected:
    kratest::TempDir dir;

    // Names in the directory other than "." and "..".
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        OpenDir listing(dir.path().c_str());
        // A listing that failed to open yields an empty set.
        while (listing && listing.read()) {
            if (!listing.isDots())
                names.insert(listing.name());
        }
        return names;
    }
};

struct stat statOf(const std::string& path)
{
    struct stat info = {};
    // lstat describes a symlink itself rather than its target; on failure the zero-filled struct
    // comes back, so mode and inode read as 0.
    lstat(path.c_str(), &info);
    return info;
}

bool isTemporaryName(const std::string& name, const std::string& prefix)
{
    // The name must be exactly the prefix plus "." plus six characters, and those six must not be
    // the literal template: with prefix "/d/x", "/d/x.a1B2c3" passes and "/d/x.XXXXXX" fails.
    return name.size() == prefix.size() + 7 &&
           name.compare(0, prefix.size() + 1, prefix + ".") == 0 &&
           name.compare(prefix.size() + 1, 6, "XXXXXX") != 0;
}

std::string bigText()
{
    std::string text;
    // Builds text of at least 50000 bytes, so a replacement cut short would show as a shorter
    // file.
    for (int i = 0; text.size() < 50000; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

} // namespace

TEST_F(TempFiles, CreatedBesideThePrefixAndRemovedOrKept)
{
    std::string kept;
    {
        // The argument 1 asks for the file to be removed when the object goes.
        TemporaryFile file(dir.file("x").c_str(), 1);
        ASSERT_TRUE(file.good());
        ASSERT_NE(nullptr, file.getpath());
        std::string path = file.getpath();
        EXPECT_TRUE(isTemporaryName(path, dir.file("x"))) << path;
        // Only the owner may read or write the new file.
        EXPECT_EQ(0600u, statOf(path).st_mode & 07777);
        EXPECT_NE(0, fcntl(file.getfd(), F_GETFD) & FD_CLOEXEC);
        file << "text " << 42;
        // The stream reads and writes the same file, so seeking back lets the written words be
        // parsed again.
        file.seekg(0);
        std::string word;
        int number = 0;
        file >> word >> number;
        EXPECT_EQ("text", word);
        EXPECT_EQ(42, number);
    }
    // The removed temporary leaves the directory empty.
    EXPECT_TRUE(entries().empty());
    {
        // The argument 0 keeps the file after the object goes.
        TemporaryFile file(dir.file("y").c_str(), 0);
        kept = file.getpath();
        file << "stays";
    }
    EXPECT_EQ("stays", kratest::readFile(kept));
    unlink(kept.c_str());
}

TEST_F(TempFiles, FailedCreationIsAFailedStream)
{
    // A prefix in a directory that does not exist makes creation fail: the stream is failed, with
    // a null path and a descriptor of -1.
    TemporaryFile file(dir.file("no/such/x").c_str(), 1);
    EXPECT_TRUE(file.fail());
    EXPECT_EQ(nullptr, file.getpath());
    EXPECT_EQ(-1, file.getfd());
    std::string name = "unchanged";
    // On failure generateTmpName returns -1 and leaves the caller's string as it was.
    EXPECT_EQ(-1, TemporaryFile::generateTmpName(name, dir.file("no/such/x").c_str()));
    EXPECT_EQ("unchanged", name);
    // A 5000-character name component cannot be created, so the stream fails.
    std::string longPrefix(5000, 'p');
    TemporaryFile tooLong((dir.path() + "/" + longPrefix).c_str(), 1);
    EXPECT_TRUE(tooLong.fail());
}

TEST_F(TempFiles, WritesFollowTheCreatedFileNotItsName)
{
    std::string moved = dir.file("moved");
    {
        TemporaryFile file(dir.file("x").c_str(), 1);
        std::string path = file.getpath();
        struct stat created;
        // The inode is taken through the descriptor, to compare with wherever the file ends up.
        ASSERT_EQ(0, fstat(file.getfd(), &created));
        file << "first part;" << std::flush;
        // Someone swaps the name: the file moves away and a link takes its place.
        ASSERT_EQ(0, rename(path.c_str(), moved.c_str()));
        // A link to victim now sits at the old name; writing by name would create or fill victim.
        ASSERT_EQ(0, symlink(dir.file("victim").c_str(), path.c_str()));
        file << "second part" << std::flush;
        // The moved file is the one created, so the later writes went through the open descriptor.
        EXPECT_EQ(created.st_ino, statOf(moved).st_ino);
        // Removing the link leaves only the moved file when the temporary is removed at scope end.
        unlink(path.c_str());
    }
    EXPECT_EQ("first part;second part", kratest::readFile(moved));
    EXPECT_EQ(0, fentryExists(dir.file("victim").c_str()));
}

TEST_F(TempFiles, ReplacingAFileLeavesItComplete)
{
    std::string target = dir.file("config");
    ASSERT_TRUE(kratest::writeFile(target, "old"));
    std::string text = bigText();
    {
        TemporaryFile file(target.c_str(), 1);
        file << text;
        // After the rename the temporary's name is gone, so its removal at scope end finds nothing
        // and only config is left.
        ASSERT_EQ(0, rename(file.getpath(), target.c_str()));
    }
    EXPECT_EQ(text, kratest::readFile(target));
    EXPECT_EQ(std::set<std::string>{"config"}, entries());
}

TEST_F(TempFiles, GeneratedNameIsFreeAndClaimedExclusively)
{
    std::string name;
    // generateTmpName returns 0 and fills name with a name not in use yet.
    ASSERT_EQ(0, TemporaryFile::generateTmpName(name, dir.file("conf").c_str()));
    EXPECT_TRUE(isTemporaryName(name, dir.file("conf"))) << name;
    EXPECT_EQ(0, fentryExists(name.c_str()));
    // createExclusiveFile claims the free name and returns a descriptor.
    int fd = createExclusiveFile(name.c_str());
    ASSERT_GE(fd, 0);
    close(fd);

    std::string other;
    ASSERT_EQ(0, TemporaryFile::generateTmpName(other, dir.file("conf").c_str()));
    ASSERT_EQ(0, symlink(dir.file("victim").c_str(), other.c_str()));
    // A symlink at the chosen name makes exclusive creation fail instead of following it, and
    // victim is not created.
    EXPECT_EQ(-1, createExclusiveFile(other.c_str()));
    EXPECT_EQ(0, fentryExists(dir.file("victim").c_str()));
}

TEST_F(TempFiles, BackupRestoresContentModeAndOwner)
{
    // Giving a file another owner needs root, so the test is skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the guarded file another owner";
    std::string target = dir.file("passwd");
    std::string old = bigText();
    ASSERT_TRUE(kratest::writeFile(target, old, 0644));
    ASSERT_EQ(0, chown(target.c_str(), 1234, 2345));
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    {
        BackupFile guard(target.c_str());
        // backup() returns 0 once a copy is kept; leaving the scope without clear() restores it.
        ASSERT_EQ(0, guard.backup());
        ASSERT_TRUE(kratest::writeFile(target, "half-written"));
    }
    EXPECT_EQ(old, kratest::readFile(target));
    struct stat info = statOf(target);
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ(1234u, info.st_uid);
    EXPECT_EQ(2345u, info.st_gid);
    // The restored file keeps its own name and mode and owner, and no backup copy is left beside
    // it.
    EXPECT_EQ(std::set<std::string>{"passwd"}, entries());

    // The guarded file removed by the failed operation comes back too.
    {
        BackupFile guard(target.c_str());
        ASSERT_EQ(0, guard.backup());
        // Even a guarded file that was deleted is brought back at scope end.
        ASSERT_EQ(0, unlink(target.c_str()));
    }
    EXPECT_EQ(old, kratest::readFile(target));
}

TEST_F(TempFiles, ClearedBackupKeepsNewContent)
{
    std::string target = dir.file("f");
    ASSERT_TRUE(kratest::writeFile(target, "old", 0644));
    {
        BackupFile guard(target.c_str());
        ASSERT_EQ(0, guard.backup());
        ASSERT_TRUE(kratest::writeFile(target, "new"));
        // clear() drops the backup, so leaving the scope restores nothing and the new content
        // stays.
        guard.clear();
    }
    EXPECT_EQ("new", kratest::readFile(target));
    EXPECT_EQ(std::set<std::string>{"f"}, entries());
}

TEST_F(TempFiles, BackupOfMissingFileLeavesNothing)
{
    {
        BackupFile guard(dir.file("missing").c_str());
        // A missing file cannot be backed up: -1, and nothing is created.
        EXPECT_EQ(-1, guard.backup());
    }
    EXPECT_TRUE(entries().empty());
}

namespace {

bool writes(const char* text, std::ostream& out)
{
    // True only when the stream is still good after the write.
    return bool(out << text);
}

} // namespace

// A write that fails part-way, or refuses, leaves the previous file whole
// and no temporary file behind; a good one takes the old mode, and a new
// file the mode asked for.
TEST_F(TempFiles, ReplacementIsWholeOrNothing)
{
    using kracommon_files::replaceFile;
    std::string path = dir.file("cache");
    auto first = [](std::ostream& out) { return writes("first\n", out); };
    // A file that does not exist yet is created with the mode asked for.
    EXPECT_EQ(0, replaceFile(path, first, 0600));
    EXPECT_EQ(0600u, statOf(path).st_mode & 07777);
    // The mode is changed so the later successful replacement must carry 0640 over rather than use
    // the 0600 argument.
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    // The writer reports success but leaves the stream bad, so the replacement is refused as not
    // written.
    EXPECT_EQ(kracommon_files::kNotWritten, replaceFile(path,
                                                        [](std::ostream& out) {
                                                            out << "half of a";
                                                            out.setstate(std::ios_base::badbit);
                                                            return true;
                                                        },
                                                        0600));
    // A writer that returns false is refused even though its stream is good.
    EXPECT_EQ(kracommon_files::kNotWritten,
              replaceFile(path, [](std::ostream& out) { return !writes("refused", out); }, 0600));
    // Both refusals left the old content and no temporary file.
    EXPECT_EQ("first\n", kratest::readFile(path));
    EXPECT_EQ(std::set<std::string>{"cache"}, entries());
    EXPECT_EQ(0, replaceFile(path, [](std::ostream& out) { return writes("second\n", out); }, 0600));
    EXPECT_EQ("second\n", kratest::readFile(path));
    // The replaced file keeps the mode the old one had.
    EXPECT_EQ(0640u, statOf(path).st_mode & 07777);
    EXPECT_EQ(std::set<std::string>{"cache"}, entries());

    // A directory cannot be replaced by a file: the rename is what fails.
    std::string directory = dir.file("sub");
    ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
    // Renaming a file over a directory fails; replaceFile reports kNotRenamed and errno carries
    // the rename's EISDIR.
    EXPECT_EQ(kracommon_files::kNotRenamed, replaceFile(directory, first, 0600));
    EXPECT_EQ(EISDIR, errno);
    // The temporary made for the failed rename is not left beside the directory.
    EXPECT_EQ((std::set<std::string>{"cache", "sub"}), entries());
}
