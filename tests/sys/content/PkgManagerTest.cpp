// The package builders: names read from package files and obsolete packages
// built with Debian's own dpkg-deb, rpm and rpmbuild in a temporary working
// directory; scripted tool answers that give no name; file names of a
// template's rpm; and package fields that must never reach a build recipe
// or a control text.
#include "lib/TmpRoot.h"
#include "sys/support/PackageToolSupport.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"
#include "support/ScriptedChildRunner.h"
#include "support/TestSupport.h"
#include "sys/content/DpkgManager.h"
#include "sys/content/RpmManager.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/registration/KRASysFunctionality.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using krasystest::answer;
using krasystest::entries;
using krasystest::haveTool;
using kratest::toolOutput;

// A working directory and the root prefix with its temporary directory, in
// a temporary root whose HOME is its own.
struct WorkTree {
    explicit WorkTree(const std::string& root) : work(root + "/work")
    {
        // Sets the system root so that node paths such as the temporary directory lie below root.
        // Changing into root makes any file a tool drops in the current folder land there, where
        // the later tests look for "made" and "PWNED".
        setKRASystemRoot(root.c_str());
        EXPECT_EQ(mkdir(work.c_str(), 0755), 0);
        EXPECT_EQ(mkdir(krasys_paths::onNode(krasys_paths::kTmpDir).c_str(), 0755), 0);
        EXPECT_EQ(chdir(root.c_str()), 0);
    }
    // Resets the system root so that later tests see the default paths again.
    ~WorkTree() { setKRASystemRoot(nullptr); }
    // The builds are expected to leave the root's temporary directory empty.
    std::set<std::string> scratch() const
    {
        return entries(krasys_paths::onNode(krasys_paths::kTmpDir));
    }

    std::string work;
};

TEST(PkgManagerTest, NamesAndBuildsDebianPackages)
{
    if (!haveTool("dpkg-deb"))
        GTEST_SKIP() << "dpkg-deb is not installed";
    // The name read from a .deb joins Package and Version with "_", and the file name adds ".deb".
    // The obsolete package obs_1.0-1.deb gets a control text whose Conflicts and Replaces are the
    // removed names joined by "," with no blank. A build refused with -2, here for version "x",
    // leaves the working directory unchanged.
    EXPECT_IN_TMP_ROOT(root, {
        WorkTree tree(root);
        std::string source = root + "/foo";
        ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((source + "/DEBIAN").c_str(), 0755), 0);
        ASSERT_TRUE(kratest::writeFile(source + "/DEBIAN/control",
                                       "Package: foo\nVersion: 1.2-3\nArchitecture: all\n"
                                       "Maintainer: Test <test@example.com>\nDescription: test\n"));
        std::string upload = tree.work + "/upload.deb";
        ASSERT_EQ(toolOutput({"dpkg-deb", "-b", source.c_str(), upload.c_str()}).rfind("exit", 0),
                  std::string::npos);

        DpkgManager manager(tree.work);
        std::string name;
        ASSERT_EQ(manager.getPkgNameFromFile("upload.deb", name), 0) << getErrorMessage();
        EXPECT_EQ(name, "foo_1.2-3");
        EXPECT_EQ(manager.getFileName(name), "foo_1.2-3.deb");

        ASSERT_EQ(manager.generateObsoleted({"a", "b"}, "obs", "1.0", "1"), 0) << getErrorMessage();
        std::string built = tree.work + "/obs_1.0-1.deb";
        // -f prints relations reformatted ("a, b"); -I shows the control text as built.
        EXPECT_EQ(toolOutput({"dpkg-deb", "-f", built.c_str(), "Conflicts", "Replaces"}),
                  "Conflicts: a, b\nReplaces: a, b\n");
        EXPECT_NE(toolOutput({"dpkg-deb", "-I", built.c_str(), "control"})
                      .find("Conflicts: a,b\nReplaces: a,b\n"),
                  std::string::npos);
        // The scratch tree is gone, and so is it after a failed build.
        EXPECT_EQ(entries(tree.work), (std::set<std::string>{"upload.deb", "obs_1.0-1.deb"}));
        EXPECT_EQ(manager.generateObsoleted({"a"}, "obs", "x", "1"), -2);
        EXPECT_EQ(entries(tree.work), (std::set<std::string>{"upload.deb", "obs_1.0-1.deb"}));
    });
}

TEST(PkgManagerTest, NamesAndBuildsRpmPackages)
{
    if (!haveTool("rpmbuild") || !haveTool("rpm"))
        GTEST_SKIP() << "rpm and rpmbuild are not installed";
    // The obsolete package is written as name-version-release.i386.rpm in the working directory
    // and obsoletes each removed name. An empty list is refused by rpmbuild with -2 and its "Empty
    // tag" text. A name read from a package file has the form name-version-release.
    EXPECT_IN_TMP_ROOT(root, {
        WorkTree tree(root);
        RpmManager manager(tree.work);
        ASSERT_EQ(manager.generateObsoleted({"a", "b"}, "obs", "1.0", "1"), 0) << getErrorMessage();
        std::string built = tree.work + "/obs-1.0-1.i386.rpm";
        EXPECT_EQ(toolOutput({"rpm", "-q", "-p", "--obsoletes", built.c_str()}), "a\nb\n");

        // rpmbuild refuses an empty Obsoletes tag.
        EXPECT_EQ(manager.generateObsoleted({}, "bash", "2.05b", "29"), -2);
        EXPECT_NE(std::string(getErrorMessage()).find("Empty tag: Obsoletes"), std::string::npos);
        ASSERT_EQ(manager.generateObsoleted({"old"}, "bash", "2.05b", "29"), 0)
            << getErrorMessage();
        std::string name;
        ASSERT_EQ(manager.getPkgNameFromFile("bash-2.05b-29.i386.rpm", name), 0)
            << getErrorMessage();
        EXPECT_EQ(name, "bash-2.05b-29");
        EXPECT_EQ(manager.getFileName(name), "bash-2.05b-29.i386.rpm");
        EXPECT_EQ(manager.getPkgName("bash", "2.05b", "29"), "bash-2.05b-29");
        EXPECT_EQ(tree.scratch(), std::set<std::string>());
    });
}

// Uploaded files whose names rpm would read as macros ("%", which may run
// a command) or as words (blanks, quotes, backslashes): the real rpm opens
// the file itself. A name that no form brings through whole is refused
// before rpm runs, where a pattern would have matched the package.
TEST(PkgManagerTest, RpmOpensTheUploadedFileItself)
{
    if (!haveTool("rpmbuild") || !haveTool("rpm"))
        GTEST_SKIP() << "rpm and rpmbuild are not installed";
    EXPECT_IN_TMP_ROOT(root, {
        WorkTree tree(root);
        RpmManager manager(tree.work);
        ASSERT_EQ(manager.generateObsoleted({"old"}, "bash", "2.05b", "29"), 0)
            << getErrorMessage();
        const std::string built = tree.work + "/bash-2.05b-29.i386.rpm";
        std::string name;
        for (const char* file : {"my  upload.rpm", "100%.rpm", "%(touch made).rpm", "%_topdir.rpm",
                                 "it's \"q\" a\\b.rpm", "~home.rpm"}) {
            SCOPED_TRACE(file);
            // Each odd name is a byte copy of the built bash package.
            ASSERT_TRUE(kratest::writeFile(tree.work + "/" + file, kratest::readFile(built)));
            name.clear();
            // Clearing the name first keeps a value left from an earlier file from passing the
            // check.
            EXPECT_EQ(manager.getPkgNameFromFile(file, name), 0) << getErrorMessage();
            EXPECT_EQ(name, "bash-2.05b-29");
        }
        EXPECT_FALSE(kratest::pathExists(root + "/made"));
        for (const char* file : {"*.rpm", "b?sh-2.05b-29.i386.rpm", "[b]ash-2.05b-29.i386.rpm",
                                 "{bash,x}-2.05b-29.i386.rpm", "~%.rpm"}) {
            SCOPED_TRACE(file);
            // A glob character anywhere, or a tilde followed by "%", is refused with -21. The
            // message gives the path joined from the working directory.
            EXPECT_EQ(manager.getPkgNameFromFile(file, name), -21);
            EXPECT_EQ(getErrorMessage(), "can't get package name for '" + std::string(file) +
                                             "' : path '" + tree.work + "/" + file + "'");
        }
    });
}

TEST(PkgManagerTest, WritesTheSpecText)
{
    // Obsoletes is followed by two blanks and the names joined by one blank. The file name is
    // fixed to end in .i386.rpm, and _rpmdir is the folder passed last.
    EXPECT_EQ(RpmManager::obsoleteSpec({"a", "b"}, "obs", "1.0", "1", "/w"),
              "Summary: obsolete removal\nName: obs\nLicense: nothing\nVersion: 1.0\nRelease: 1\n"
              "Group: nothing\nBuildRoot: %{_tmppath}/%{name}-root\nObsoletes:  a b\n"
              "%description\n%install\nrm -rf $RPM_BUILD_ROOT\n%clean\nrm -rf $RPM_BUILD_ROOT\n"
              "%files\n%define _rpmfilename %{NAME}-%{VERSION}-%{RELEASE}.i386.rpm\n"
              "%define _rpmdir /w\n");
}

TEST(PkgManagerTest, QueriesTheFileWithTheToolsArguments)
{
    kratest::ScriptedChildRunner tools;
    // Only the first line of rpm's answer becomes the name, so "second line" is dropped.
    tools.script(answer("bash-2.05b-29\nsecond line\n"));
    tools.script(answer("Package: foo\nVersion: 1.2-3\n"));
    std::string name;
    EXPECT_EQ(RpmManager("/w").getPkgNameFromFile("f.rpm", name), 0);
    EXPECT_EQ(name, "bash-2.05b-29");
    // dpkg-deb prints both fields as "Field: value" lines, and the two values are joined with "_".
    EXPECT_EQ(DpkgManager("/w").getPkgNameFromFile("f.deb", name), 0);
    EXPECT_EQ(name, "foo_1.2-3");
    ASSERT_EQ(tools.starts.size(), 2u);
    // The file is given to the tool as the working directory joined with the file name by "/".
    EXPECT_EQ(tools.starts[0].argv,
              (std::vector<std::string>{"rpm", "-q", "-p", "--queryformat",
                                        "%{NAME}-%{VERSION}-%{RELEASE}", "/w/f.rpm"}));
    EXPECT_EQ(tools.starts[1].argv,
              (std::vector<std::string>{"dpkg-deb", "-f", "/w/f.deb", "Package", "Version"}));
}

TEST(PkgManagerTest, GivesNoNameForAnAnswerWithoutOne)
{
    struct Case {
        const char* what;
        bool dpkg;
        kratest::ScriptedChildRunner::Answer answer;
    } cases[] = {
        {"rpm exit 1", false, answer("bash-1-1\n", 1 << 8)},
        {"rpm no output", false, answer("")},
        {"rpm cannot start", false, answer("", 127 << 8, ENOENT)},
        {"dpkg exit 1", true, answer("Package: foo\nVersion: 1\n", 1 << 8)},
        {"dpkg one line", true, answer("Package: foo\n")},
        {"dpkg line without blank", true, answer("Package:foo\nVersion: 1\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kratest::ScriptedChildRunner tools;
        tools.script(c.answer);
        // PKGMAN picks the manager: "dpkg" gives the Debian one and "rpm" the rpm one.
        std::unique_ptr<PkgManager> manager(
            PkgManager::create({{"PKGMAN", c.dpkg ? "dpkg" : "rpm"}}, "/w"));
        std::string name = "kept";
        // A failed tool, an empty answer, a tool that cannot start, a missing Version line or a
        // field without the blank after its colon each give -21 and leave the caller's name
        // unchanged.
        EXPECT_EQ(manager->getPkgNameFromFile("up", name), -21);
        EXPECT_STREQ(getErrorMessage(), "can't get package name for 'up' : path '/w/up'");
        EXPECT_EQ(name, "kept");
    }
}

TEST(PkgManagerTest, RefusesFilesOutsideTheWorkingDirectory)
{
    kratest::ScriptedChildRunner tools;
    RpmManager rpm("/w");
    DpkgManager dpkg("/w");
    std::string name;
    // A file name holding a slash, or being ".", "..", or empty, is refused before any tool
    // starts.
    for (const char* file : {"../x", "a/b", "..", ".", ""}) {
        EXPECT_EQ(rpm.getPkgNameFromFile(file, name), -21) << file;
        EXPECT_EQ(dpkg.getPkgNameFromFile(file, name), -21) << file;
    }
    EXPECT_TRUE(tools.starts.empty());
}

TEST(PkgManagerTest, PicksTheRpmFileThatExists)
{
    kratest::TempDir directory;
    std::string prefix = directory.path() + "/";
    // With no candidate present the i386 name is returned. When only the i686 file exists that
    // name is picked, and when both exist i386 wins.
    EXPECT_EQ(getRpmFileName("t-1-1", prefix), "t-1-1.i386.rpm");
    ASSERT_TRUE(kratest::writeFile(prefix + "t-1-1.i686.rpm", ""));
    EXPECT_EQ(getRpmFileName("t-1-1", prefix), "t-1-1.i686.rpm");
    // No separator is added: the directory is joined as given.
    EXPECT_EQ(getRpmFileName("t-1-1", directory.path()), "t-1-1.i386.rpm");
    ASSERT_TRUE(kratest::writeFile(prefix + "t-1-1.i386.rpm", ""));
    EXPECT_EQ(getRpmFileName("t-1-1", prefix), "t-1-1.i386.rpm");
}

TEST(PkgManagerTest, RefusesFieldsThatWouldChangeTheTexts)
{
    struct Case {
        std::vector<std::string> removed;
        std::string name, version, release, refused;
    } cases[] = {
        {{}, "%(touch PWNED)", "1", "1", "%(touch PWNED)"},
        {{}, "n", "1", "1\n%post\ntouch PWNED", "1\n%post\ntouch PWNED"},
        {{"a b"}, "n", "1", "1", "a b"},
        {{"a", "-x"}, "n", "1", "1", "-x"},
        {{}, "n", "1", "", ""},
        {{}, "n", "1:2", "1\nConflicts: c", "1\nConflicts: c"},
        {{"a,b"}, "n", "1", "1", "a,b"},
    };
    kratest::ScriptedChildRunner tools;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        for (PkgManager* manager : {static_cast<PkgManager*>(new RpmManager("/w")),
                                    static_cast<PkgManager*>(new DpkgManager("/w"))}) {
            std::unique_ptr<PkgManager> owned(manager);
            // Both managers refuse the same fields with -2, and no tool is started for any of
            // them.
            EXPECT_EQ(owned->generateObsoleted(c.removed, c.name, c.version, c.release), -2);
            EXPECT_EQ(getErrorMessage(), "invalid package field '" + c.refused + "'");
        }
    }
    EXPECT_TRUE(tools.starts.empty());
}

TEST(PkgManagerTest, RpmbuildNeverSeesAnUnsafeName)
{
    if (!haveTool("rpmbuild"))
        GTEST_SKIP() << "rpmbuild is not installed";
    EXPECT_IN_TMP_ROOT(root, {
        WorkTree tree(root);
        RpmManager manager(tree.work);
        EXPECT_EQ(manager.generateObsoleted({"a"}, "%(touch PWNED)", "1", "1"), -2);
        EXPECT_EQ(manager.generateObsoleted({"%(touch PWNED)"}, "n", "1", "1"), -2);
        EXPECT_EQ(entries(root).count("PWNED"), 0u);
        EXPECT_EQ(entries(tree.work), std::set<std::string>());
    });
}

} // namespace
