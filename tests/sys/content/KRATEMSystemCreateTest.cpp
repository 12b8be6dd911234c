// Template creation over the real package builders, the configuration
// rewrite with its rollback, the rsync vector of a received template
// directory, the distributions of the node, and what a VE names or needs
// that the node does not report for it.
#include "sys/support/SysRoot.h"
#include "sys/support/TemplateTreeSupport.h"
#include "sys/support/VEExecWords.h"

#include "common/ErrorMessage.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"
#include "support/TestSupport.h"
#include "sys/content/KRATEMSystem.h"
#include "sys/content/RpmManager.h"
#include "sys/internal/PlatformPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

using krasystest::answer;
using krasystest::confPath;
using krasystest::entries;
using krasystest::haveTool;
using krasystest::realTool;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::writeVersion;
using Words = std::vector<std::string>;

namespace {

// Wait status of a tool that exited with 1; getLostPackages hands this raw value back when rpm
// fails.
const int kCreateFailed = 1 << 8;

std::string today()
{
    // Local date as YYYYMMDD, such as 20070101, the mark used in expected file names and compared
    // with getCurrentMark.
    time_t now = time(nullptr);
    struct tm local;
    char mark[16] = "";
    localtime_r(&now, &local);
    strftime(mark, sizeof(mark), "%Y%m%d", &local);
    return mark;
}

// "@" stands for the mark.
std::string withMark(std::string text, const std::string& mark)
{
    // Only the first "@" is replaced; a text without one comes back unchanged, e.g.
    // "foo_1.2-3.deb".
    size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, mark);
}

// Builds a Debian package foo 1.2-3 as upload.deb in directory.
void uploadDeb(SysRoot& node, const std::string& directory)
{
    std::string source = node.path() + "/foo";
    krasystest::makeDirectories(source + "/DEBIAN");
    ASSERT_TRUE(kratest::writeFile(source + "/DEBIAN/control",
                                   "Package: foo\nVersion: 1.2-3\nArchitecture: all\n"
                                   "Maintainer: Test <test@example.com>\nDescription: test\n"));
    // The real tool is scripted before dpkg-deb builds the tree; the build counts as done only if
    // its output does not start with "exit".
    node.tools.script(realTool());
    std::string upload = directory + "upload.deb";
    ASSERT_EQ(
        kratest::toolOutput({"dpkg-deb", "-b", source.c_str(), upload.c_str()}).rfind("exit", 0),
        std::string::npos);
}

// Builds an rpm package bash 2.05b-29 as upload.rpm in directory.
void uploadRpm(SysRoot& node, const std::string& directory)
{
    node.tools.script(realTool());
    RpmManager builder(directory);
    // The generated bash 2.05b-29 package obsoletes "old"; it is renamed to upload.rpm so the
    // record can name it like the Debian upload.
    ASSERT_EQ(builder.generateObsoleted({"old"}, "bash", "2.05b", "29"), 0) << getErrorMessage();
    ASSERT_EQ(
        rename((directory + "bash-2.05b-29.i386.rpm").c_str(), (directory + "upload.rpm").c_str()),
        0);
}

KRATemplateConfigInfo sampleRecord(const char* pkgman, const char* upload)
{
    // Two package entries: the upload keyed by its file name, and one keyed "" that only lists
    // removed names "a" and "b", which create turns into a sample-obsolete package whose
    // configuration line ends in "a b".
    KRATemplateConfigInfo record;
    record.name = "Sample";
    record.basedir = "sample";
    record.packageManager["PKGMAN"] = pkgman;
    record.packages.emplace(upload, KRAPackage(upload, 0));
    KRAPackage obsolete("", 0);
    obsolete.removed = {"a", "b"};
    record.packages.emplace("", obsolete);
    return record;
}

} // namespace

TEST(KRATEMSystemCreateTest, SyncRunsRsyncServerInTheTemplateDirectory)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  KRATEMSystem tem;
                  tem.clientPath = "/var/run/stream.7";
                  // Three answers for three sync calls; the third fails with exit 1 and sync
                  // reports -1.
                  node.tools.script(answer(""));
                  node.tools.script(answer(""));
                  node.tools.script(answer("", kCreateFailed));
                  EXPECT_EQ(tem.sync("gentoo", 0), 0);
                  EXPECT_EQ(tem.sync("gentoo", 1), 0);
                  EXPECT_EQ(tem.sync("gentoo", 2), -1);
                  // Vector for mode 0: rsync runs as a server under veexec on the client stream,
                  // writing into the template's directory with a trailing slash.
                  Words golden = {"veexec",
                                  "-s",
                                  "/var/run/stream.7",
                                  "-O",
                                  "rsync",
                                  "0",
                                  "/",
                                  "rsync",
                                  "--server",
                                  "-R",
                                  "-q",
                                  "-a",
                                  "-H",
                                  "--sparse",
                                  "--numeric-ids",
                                  "--delete",
                                  "--delete-after",
                                  ".",
                                  node.templateDir() + "/gentoo/"};
                  ASSERT_EQ(node.tools.starts.size(), 3u);
                  EXPECT_EQ(node.tools.starts[0].argv, golden);
                  // Mode 1 differs only by dropping "--delete" and "--delete-after", words 15 and
                  // 16 of the golden vector.
                  golden.erase(golden.begin() + 15, golden.begin() + 17);
                  EXPECT_EQ(node.tools.starts[1].argv, golden);

                  // Without a template directory sync fails with -1 before starting anything, so
                  // the start count stays at 3.
                  node.access.templateDir.clear();
                  EXPECT_EQ(tem.sync("gentoo", 0), -1);
                  EXPECT_EQ(node.tools.starts.size(), 3u);
              }),
              0);
}

TEST(KRATEMSystemCreateTest, CreatesTemplatesWithTheRealBuilders)
{
    const struct {
        const char* pkgman;
        const char* tool;
        const char* upload;
        void (*make)(SysRoot&, const std::string&);
        // files and lines use "@" where the day's mark goes, filled in by withMark.
        Words files; // the package files after the call, the mark as "@"
        Words lines; // package lines of the written configuration
    } cases[] = {
        {"dpkg",
         "dpkg-deb",
         "upload.deb",
         uploadDeb,
         {"foo_1.2-3.deb", "sample-obsolete_@-1.deb"},
         {"foo_1.2-3", "sample-obsolete_@-1 a b"}},
        {"rpm",
         "rpmbuild",
         "upload.rpm",
         uploadRpm,
         {"bash-2.05b-29.i386.rpm", "sample-obsolete-@-1.i386.rpm"},
         {"bash-2.05b-29", "sample-obsolete-@-1 a b"}},
    };
    for (const auto& c : cases) {
        // A missing builder fails the test but the other package manager is still tried.
        if (!haveTool(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed";
            continue;
        }
        // clientPath without its "/" and no package file yet, then with the
        // "/" and only the i686 file.
        for (bool i686 : {false, true}) {
            {
                const char* slash = i686 ? "/" : "";
                SCOPED_TRACE(std::string(c.pkgman) + " clientPath" + slash + (i686 ? " i686" : ""));
                EXPECT_EQ(
                    runInSysRoot([&](SysRoot& node) {
                        std::string directory = node.path() + "/upload/";
                        krasystest::makeDirectories(directory);
                        krasystest::makeDirectories(krasys_paths::onNode(krasys_paths::kTmpDir));
                        c.make(node, directory);
                        std::string mark = today();
                        // Name the template package is expected to get, e.g.
                        // sample-template-20070101-1.0-1 on that day.
                        std::string made = "sample-template-" + mark + "-1.0-1";
                        kratest::ScriptedChildRunner::Answer creator;
                        creator.atStart = [&](const kratest::ScriptedChildRunner::Start& s) {
                            EXPECT_EQ(s.argv.size(), 7u);
                            EXPECT_TRUE(kratest::writeFile(node.path() + "/given.conf",
                                                           kratest::readFile(s.argv.back())));
                            if (i686) {
                                EXPECT_TRUE(
                                    kratest::writeFile(directory + made + ".i686.rpm", "rpm"));
                            }
                        };
                        node.tools.script(realTool());
                        node.tools.script(realTool());
                        // The first two starts go to the real package tools, the third to the
                        // faked creator.
                        node.tools.script(creator);
                        KRATEMSystem tem;
                        // First pass without the trailing "/", second with it; the creator must
                        // get the directory with its "/" in both.
                        tem.clientPath = directory.substr(0, directory.size() - 1) + slash;
                        std::string fileName;
                        ASSERT_EQ(tem.create(&fileName, sampleRecord(c.pkgman, c.upload)), 0)
                            << getErrorMessage();
                        EXPECT_EQ(fileName, made + (i686 ? ".i686.rpm" : ".i386.rpm"));
                        const Words& argv = node.tools.starts.back().argv;
                        // The last word is the scratch path, which changes per run, so it is left
                        // out of the comparison.
                        EXPECT_EQ(Words(argv.begin(), argv.end() - 1),
                                  (Words{"krpkgcreat", "-q", "-p", directory, "-o", directory}));
                        std::set<std::string> expected;
                        for (const std::string& file : c.files)
                            expected.insert(withMark(file, mark));
                        if (i686)
                            expected.insert(made + ".i686.rpm");
                        // Only the renamed upload and the obsolete package remain, e.g.
                        // foo_1.2-3.deb and sample-obsolete_20070101-1.deb for mark 20070101, plus
                        // the i686 file in that pass.
                        EXPECT_EQ(entries(directory), expected);
                        std::string given = kratest::readFile(node.path() + "/given.conf");
                        for (const std::string& pattern : c.lines) {
                            std::string line = withMark(pattern, mark);
                            // Surrounding newlines make each pattern match a whole line of the
                            // configuration the creator received.
                            EXPECT_NE(given.find("\n" + line + "\n"), std::string::npos)
                                << line << " in\n"
                                << given;
                        }
                        EXPECT_NE(given.find("%version " + mark + "\n"), std::string::npos);
                        // The scratch configuration is gone.
                        EXPECT_EQ(entries(krasys_paths::onNode(krasys_paths::kTmpDir)),
                                  std::set<std::string>());
                    }),
                    0);
            }
        }
    }
}

TEST(KRATEMSystemCreateTest, CreateRefusesUploadsOutsideTheClientDirectory)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  KRATEMSystem tem;
                  tem.clientPath = node.path();
                  for (const char* upload : {"../etc/passwd", "a/b", ".."}) {
                      KRATemplateConfigInfo record = sampleRecord("rpm", upload);
                      // Dropping the obsolete entry leaves the unsafe upload as the only package,
                      // so -21 comes from the upload name alone.
                      record.packages.erase("");
                      EXPECT_EQ(tem.create(nullptr, record), -21) << upload;
                  }
                  KRATemplateConfigInfo empty;
                  empty.basedir = "sample";
                  // A record with no packages at all is refused with -53, and none of these
                  // refusals starts a tool.
                  EXPECT_EQ(tem.create(nullptr, empty), -53);
                  EXPECT_EQ(node.tools.starts.size(), 0u);
              }),
              0);
}

TEST(KRATEMSystemCreateTest, SetConfigRestoresTheFileWhenTheCacheCannotBeRenewed)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            writeVersion(node, "gentoo", "20070101", "yes");
            writeVersion(node, "php", "20060101", "no");
            std::string path = confPath(node, "gentoo", "20070101");
            // An unusual mode lets the test check that the restored file keeps 0640 after the
            // failed rewrite.
            ASSERT_EQ(chmod(path.c_str(), 0640), 0);
            std::string before = kratest::readFile(path);
            KRATEMSystem tem;
            KRATemplateConfigInfo record;
            ASSERT_EQ(tem.getTemplateConfig(KRATemplate("gentoo", "20070101"), &record), 0);
            record.name = "Renamed";

            node.tools.script(answer(""));
            node.tools.script(answer(""));
            // The third start, the cache rebuild, fails, so setConfig returns -25 and puts back
            // the original bytes and mode.
            node.tools.script(answer("no space\n", kCreateFailed));
            EXPECT_EQ(tem.setConfig(record), -25);
            EXPECT_EQ(kratest::readFile(path), before);
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u);
            ASSERT_EQ(node.tools.starts.size(), 3u);
            EXPECT_EQ(node.tools.starts[0].argv,
                      (Words{"krpkgcache", "--remove", "gentoo/20070101"}));
            EXPECT_EQ(node.tools.starts[2].argv, (Words{"krpkgcache", "-q", "gentoo/20070101"}));

            // Four answers for a full successful rewrite of a cached template, raising the start
            // count from 3 to 7.
            node.tools.script(answer(""));
            node.tools.script(answer(""));
            node.tools.script(answer(""));
            node.tools.script(answer(""));
            EXPECT_EQ(tem.setConfig(record), 0);
            EXPECT_NE(kratest::readFile(path).find("Renamed"), std::string::npos);

            // Not cached: no tool; a path that cannot be built: no copy.
            ASSERT_EQ(tem.getTemplateConfig(KRATemplate("php", "20060101"), &record), 0);
            record.name = "PHP";
            // The php template is not cached, so its rewrite starts no tool.
            EXPECT_EQ(tem.setConfig(record), 0);
            record.basedir = "../php";
            // A base directory leaving the template tree gives no backup path, so setConfig fails
            // with -54 and an empty name in the message, again without starting a tool.
            EXPECT_EQ(tem.setConfig(record), -54);
            EXPECT_STREQ(getErrorMessage(), "can't backup file ''");
            EXPECT_EQ(node.tools.starts.size(), 7u);
        }),
        0);
}

TEST(KRATEMSystemCreateTest, ListsTheDistributionsOfTheNode)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  KRATEMSystem tem;
                  KRAOffsetArray<KRADistribution> list;
                  std::string directory = krasys_paths::onNode(krasys_paths::kDistsDir);
                  // A missing distribution directory gives -1 and records the same code with the
                  // directory named in the last error.
                  EXPECT_EQ(tem.getDistribution(&list), -1);
                  EXPECT_EQ(tem.getLastError().code, -1);
                  EXPECT_EQ(tem.getLastError().message,
                            "Directory \"" + directory + "\" was not found");

                  krasystest::makeDirectories(directory + "sub.conf.d");
                  // Only names ending in ".conf" count; "x.conf.bak", "x.config", "conf" and the
                  // subdirectory are skipped.
                  for (const char* file : {"abc-1.2.conf", "x.conf.bak", "x.config",
                                           "fedora-core-4.conf", "plain.conf", "conf"})
                      ASSERT_TRUE(kratest::writeFile(directory + file, ""));
                  ASSERT_EQ(tem.getDistribution(&list), 0);
                  std::set<std::string> found;
                  for (auto it = list.begin(); it != list.end(); ++it)
                      found.insert(std::string(it->name) + "|" + (it->version ? it->version : ""));
                  // The version is what follows the last "-": "fedora-core-4.conf" gives
                  // fedora-core and 4, and "plain.conf" gives no version at all.
                  EXPECT_EQ(found, (std::set<std::string>{"abc|1.2", "fedora-core|4", "plain|"}));
                  (void)node;
              }),
              0);
}

TEST(KRATEMSystemCreateTest, FindsTemplatesAndPackagesAVELacks)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            writeVersion(node, "gentoo", "20070101", "yes", "bash-2.05b-29\nglibc-2.3-1 old\n");
            writeVersion(node, "php", "20060101", "no", "php-5.1-2\n");
            node.addVE(101);
            // The VE wants gentoo 20090101 as its OS template, perl 5, php without a version and
            // gentoo 20070101.
            node.access.ves[101].osTemplate = "gentoo/20090101";
            node.access.ves[101].templates = {"php", "perl/5", "gentoo/20070101"};
            std::unique_ptr<KRAVECore> ve(node.access.getVE(101));
            ASSERT_TRUE(ve);

            node.tools.script(answer("gentoo 20070101\nphp 20060101\n"));
            std::vector<PackageVersion> lost;
            ASSERT_EQ(KRATEMSystem::getLostTemplates(*ve, lost), 0);
            ASSERT_EQ(lost.size(), 2u);
            // The OS template comes first; gentoo 20090101 is lost because only 20070101 is
            // installed, while php without a version counts as present.
            EXPECT_EQ(lost[0].name + "|" + lost[0].version, "gentoo|20090101");
            EXPECT_EQ(lost[1].name + "|" + lost[1].version, "perl|5");
            EXPECT_EQ(node.tools.starts[0].argv, (Words{"krpkgls", "-q", "101"}));

            node.tools.starts.clear();
            lost.clear();
            // Answers in start order: rpm inside the VE first, then the template listing.
            node.tools.script(answer("bash-2.05b-29\nzlib-1.2-3\n"));
            node.tools.script(answer("gentoo 20070101\nphp 20060101\n"));
            ASSERT_EQ(KRATEMSystem::getLostPackages(*ve, lost), 0);
            ASSERT_EQ(lost.size(), 2u);
            // Packages of the VE's installed templates that rpm does not report are lost, their
            // versions keeping the leading "-" as parsePackageName gives them.
            EXPECT_EQ(lost[0].name + "|" + lost[0].version, "glibc|-2.3-1");
            EXPECT_EQ(lost[1].name + "|" + lost[1].version, "php|-5.1-2");
            krasystest::VEExecWords words = krasystest::veexecWords(node.tools.starts[0].argv);
            EXPECT_EQ(words.prefix, (Words{"veexec", "101", node.veRoot(101)}));
            EXPECT_EQ(words.command,
                      (Words{"rpm", "-qa", "--queryformat=%{NAME}-%{VERSION}-%{RELEASE}\n"}));

            // A failed rpm is returned before any listing.
            node.tools.starts.clear();
            node.tools.script(answer("", kCreateFailed));
            // The raw wait status comes back and the listing is never started, leaving one start.
            EXPECT_EQ(KRATEMSystem::getLostPackages(*ve, lost), kCreateFailed);
            EXPECT_EQ(node.tools.starts.size(), 1u);
        }),
        0);
}

TEST(KRATEMSystemCreateTest, SplitsPackageNamesBeforeTheVersion)
{
    const struct {
        const char* full;
        const char* name;
        const char* version;
    } cases[] = {
        {"bash-2.05b-29", "bash", "-2.05b-29"},
        {"perl-DBI-1.40-8", "perl-DBI", "-1.40-8"},
        {"x-1", "x", "-1"},
        {"-1", "", "-1"},
        {"no-version", "no-version", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string name = "old";
        // Preset values show that both outputs are overwritten, even for an empty input.
        std::string version = "old";
        KRATEMSystem::parsePackageName(c.full, name, version);
        // The split is at the "-" before the first part starting with a digit, and the version
        // keeps that "-"; with no such part the whole text is the name.
        EXPECT_EQ(name, c.name) << c.full;
        EXPECT_EQ(version, c.version) << c.full;
    }
    EXPECT_EQ(KRATEMSystem::getCurrentMark(), today());
}
