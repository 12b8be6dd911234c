// Local template management over a node whose TEMPLATE is a temporary tree
// of configurations: listings, the template tools' vectors and their error
// table, packages installed and removed on the node, caches, use by VEs,
// and names that must never reach a tool or leave TEMPLATE.
#include "sys/support/PackageToolSupport.h"
#include "sys/support/SysRoot.h"
#include "sys/support/TemplateTreeSupport.h"

#include "common/ErrorMessage.h"
#include "support/TestSupport.h"
#include "sys/content/KRATEMSystem.h"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using krasystest::answer;
using krasystest::confPath;
using krasystest::listing;
using krasystest::makeDirectories;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::writeVersion;
using Words = std::vector<std::string>;

namespace {

// Tool answers carry a wait status, so the exit code sits in the second byte: 1 << 8 is 256, and
// the code under test reads it back as exit code 1.
const int kFailed = 1 << 8; // exit status 1

// One line per entry: name, type, description and the marks, "*" when cached.
std::string shown(const std::vector<KRAPackageInfo>& list)
{
    // Example: debian of type os, described as "debian 20070101", with 20070101 cached and
    // 20080101 not, gives "debian(os,debian 20070101) 20070101* 20080101\n". Marks keep the order
    // of the entry's versions, and an empty list gives an empty text.
    std::string text;
    for (const KRAPackageInfo& entry : list) {
        text += entry.name + "(" + entry.type + "," + entry.description + ")";
        for (const KRAPackageVersion& version : entry.versions)
            text += " " + version.mark + (version.cached ? "*" : "");
        text += "\n";
    }
    return text;
}

// Turns "name/version" texts into templates. "debian/5" gives name debian and version "5". "php"
// has no slash, so it gives php with a null version. A text ending in a slash also gets a null
// version, because its empty version is passed as nullptr.
KRAOffsetArray<KRATemplate> templates(const Words& texts)
{
    KRAOffsetArray<KRATemplate> list;
    for (const std::string& text : texts) {
        size_t slash = text.find('/');
        std::string name = text.substr(0, slash);
        std::string version = slash == std::string::npos ? "" : text.substr(slash + 1);
        list.push_back(KRATemplate(name.c_str(), version.empty() ? nullptr : version.c_str()));
    }
    return list;
}

Words argvOf(SysRoot& node, size_t i)
{
    // Returns a placeholder word when the tool was started fewer than i + 1 times, so a missing
    // start fails the comparison instead of indexing past the end of starts.
    return i < node.tools.starts.size() ? node.tools.starts[i].argv : Words{"(no start)"};
}

// The tree of most tests: an operating-system template with a cache file
// for one of its two versions, one whose cache file is a directory, an
// application template, one whose smallest mark is not cached, and one
// whose configuration does not read.
void writeTree(SysRoot& node)
{
    writeVersion(node, "debian", "20070101", "yes");
    writeVersion(node, "debian", "20080101", "yes");
    // A plain file named name-version.tar.gz in TEMPLATE is what the expected listings mark as
    // cached: debian 20070101 is shown with a "*".
    ASSERT_TRUE(kratest::writeFile(node.templateDir() + "/debian-20070101.tar.gz", "cache"));
    writeVersion(node, "fedora", "20070101", "yes");
    // fedora 20070101 is expected without a "*", so a directory under the cache name does not
    // count as a cache.
    makeDirectories(node.templateDir() + "/fedora-20070101.tar.gz");
    writeVersion(node, "php", "20060101", "no");
    writeVersion(node, "mixed", "20060101", "no");
    writeVersion(node, "mixed", "20070101", "yes");
    // broken has a conf folder but no readable configuration. The listing still shows it, typed
    // app, with an empty description and no marks.
    makeDirectories(node.templateDir() + "/broken/conf");
}

} // namespace

TEST(KRATEMSystemTest, ListsTheTemplatesOfTheNodeAndOfAVE)
{
    // Entries come out sorted by name. mixed takes its type and its description "mixed 20060101"
    // from its 20060101 configuration (written with "no"), although the tool names 20070101 first
    // and that configuration was written with "yes".
    const std::string all = "broken(app,)\n"
                            "debian(os,debian 20070101) 20070101* 20080101\n"
                            "fedora(os,fedora 20070101) 20070101\n"
                            "mixed(app,mixed 20060101) 20070101 20060101\n"
                            "php(app,php 20060101) 20060101\n";
    // One listing per case: the type filter passed to ls, the VE, the arguments the listing tool
    // must get, and the expected text. "both" lists the same as the empty filter.
    const struct {
        const char* type;
        int veid;
        Words argv;
        std::string expected;
    } cases[] = {
        {"", 0, {"krpkgls", "-q"}, all},
        {"both", 101, {"krpkgls", "-q", "101"}, all},
        {"os",
         0,
         {"krpkgls", "-q"},
         "debian(os,debian 20070101) 20070101* 20080101\n"
         "fedora(os,fedora 20070101) 20070101\n"},
        {"app",
         0,
         {"krpkgls", "-q"},
         "broken(app,)\n"
         "mixed(app,mixed 20060101) 20070101 20060101\n"
         "php(app,php 20060101) 20060101\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Each case builds its tree in a fresh node root.
        EXPECT_EQ(runInSysRoot([&](SysRoot& node) {
                      writeTree(node);
                      // A mark that does not read and a mark in any order.
                      std::string lines = listing(node);
                      // Replacing the six letters of "broken" gives that template the marks
                      // 20060101 and bad, and neither has a configuration that reads. The expected
                      // listing shows broken without them.
                      lines.replace(lines.find("broken"), 6, "broken 20060101 bad");
                      // 23 is the length of "mixed 20060101 20070101". The replacement makes the
                      // tool name the marks in descending order, and the expected listing keeps
                      // that order.
                      lines.replace(lines.find("mixed 20060101 20070101"), 23,
                                    "mixed 20070101 20060101");
                      node.tools.script(answer(lines));
                      std::vector<KRAPackageInfo> list;
                      KRATEMSystem tem;
                      EXPECT_EQ(tem.ls(&list, c.veid, std::string(c.type)), 0);
                      EXPECT_EQ(shown(list), c.expected);
                      // A nonzero VE is passed to krpkgls as one more word after -q. VE 0 adds
                      // nothing.
                      EXPECT_EQ(argvOf(node, 0), c.argv);
                  }),
                  0);
    }
}

TEST(KRATEMSystemTest, ListingFailsWithoutTemplateDirectoryOrOnAFailedTool)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  writeVersion(node, "php", "20060101", "no");
                  // The tool prints a valid line and then exits with 1, so ls fails with -3 after
                  // having read that line.
                  node.tools.script(answer("php 20060101\n", kFailed));
                  std::vector<KRAPackageInfo> list;
                  EXPECT_EQ(KRATEMSystem::ls(&list, 0, KRATEMSystem::kAllTemplates), -3);
                  EXPECT_EQ(list.size(), 1u); // the lines read before the end stay

                  // Clearing the node's TEMPLATE makes ls fail before starting any tool. The
                  // message names VE 0's config parameter, and the start count stays at the one
                  // from the first call.
                  node.access.templateDir.clear();
                  EXPECT_EQ(KRATEMSystem::ls(&list, 0, KRATEMSystem::kAllTemplates), -3);
                  EXPECT_STREQ(getErrorMessage(), "cannot read VE#0 config, parameter TEMPLATE");
                  EXPECT_EQ(node.tools.starts.size(), 1u);
              }),
              0);
}

TEST(KRATEMSystemTest, AddsAndRemovesTemplatesInAVE)
{
    // add takes force and jump as bools, while rm takes force and remove as ints. In the rm row
    // with value 2 neither --force nor --remove appears, so only 1 adds those flags. On a failed
    // tool the output picks the code: a force hint gives -5 even next to "already installed",
    // "failed dependencies" gives -6, "is already installed" gives -7, and anything else, empty
    // output included, gives -22 for add and -23 for rm.
    const struct {
        bool add;
        int force;
        int other; // jump for add, remove for rm
        std::string out;
        int status;
        int expected;
        Words argv;
    } cases[] = {
        {true, 1, 1, "", 0, 0, {"krpkgadd", "--force", "--jump", "-q", "101", "debian/5", "php"}},
        {true, 0, 0, "", 0, 0, {"krpkgadd", "-q", "101", "debian/5", "php"}},
        {false, 1, 1, "", 0, 0, {"krpkgrm", "--force", "--remove", "-q", "101", "debian/5", "php"}},
        {false, 2, 2, "", 0, 0, {"krpkgrm", "-q", "101", "debian/5", "php"}},
        {true, 0, 0, "Use -f/--force option\n", kFailed, -5, {}},
        {false, 0, 0, "error: failed dependencies:\n", kFailed, -6, {}},
        {true, 0, 0, "php is already installed\n", kFailed, -7, {}},
        {true, 0, 0, "already installed; Use -f/--force option\n", kFailed, -5, {}},
        {true, 0, 0, "something else\n", kFailed, -22, {}},
        {false, 0, 0, "something else\n", kFailed, -23, {}},
        {false, 0, 0, "", kFailed, -23, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out + std::to_string(c.expected));
        EXPECT_EQ(runInSysRoot([&](SysRoot& node) {
                      node.tools.script(answer(c.out, c.status));
                      KRATEMSystem tem;
                      auto list = templates({"debian/5", "php"});
                      // The VE number comes right after -q, followed by each template as
                      // name/version, or as the bare name when it has no version.
                      int result = c.add ? tem.add(101, list, c.force != 0, c.other != 0)
                                         : tem.rm(101, list, c.force, c.other);
                      EXPECT_EQ(result, c.expected);
                      if (!c.argv.empty()) {
                          EXPECT_EQ(argvOf(node, 0), c.argv);
                      }
                      // On a failure the error message is the tool's output word for word,
                      // trailing newline included.
                      if (!c.out.empty()) {
                          EXPECT_EQ(std::string(getErrorMessage()), c.out);
                      }
                  }),
                  0);
    }
}

TEST(KRATEMSystemTest, UnsafeNamesReachNoTool)
{
    // The names cover a leading dash, a slash, a parent folder, a blank, a leading dot and the
    // empty name. Each is used both as a template name and as a version of debian.
    for (const char* name : {"-rf", "a/b", "..", "a b", ".hidden", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(runInSysRoot([&](SysRoot& node) {
                      KRATEMSystem tem;
                      KRATemplate bad(name, nullptr);
                      KRATemplate badVersion("debian", name);
                      KRAOffsetArray<KRATemplate> list;
                      list.push_back(KRATemplate("php", nullptr));
                      list.push_back(bad);
                      // The valid php comes first in the list, yet the one bad entry refuses the
                      // whole list, and the message quotes that entry.
                      EXPECT_EQ(tem.add(101, list, false, false), -22);
                      EXPECT_EQ(std::string(getErrorMessage()),
                                "invalid template '" + std::string(name) + "'");
                      EXPECT_EQ(tem.rm(101, list, 1, 1), -23);
                      EXPECT_EQ(tem.unset(bad), -52);
                      EXPECT_EQ(KRATEMSystem::createTemplateCache(&bad), -25);
                      EXPECT_EQ(KRATEMSystem::cleanTemplateCache(bad), -25);
                      EXPECT_EQ(tem.sync(name, 0), -1);
                      // The version checks run only for a non-empty text. An empty version is not
                      // passed through them here.
                      if (*name) {
                          EXPECT_EQ(tem.unset(badVersion), -52);
                          EXPECT_EQ(KRATEMSystem::cleanTemplateCache(badVersion), -25);
                      }
                      // Every refusal happens before any tool is started.
                      EXPECT_EQ(node.tools.starts.size(), 0u);
                  }),
                  0);
    }
}

TEST(KRATEMSystemTest, InstallsAPackageAndReturnsWhatItAdded)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            writeVersion(node, "debian", "20070101", "yes");
            writeVersion(node, "debian", "20080101", "yes");
            writeVersion(node, "php", "20060101", "no");
            // The answers follow the order of the starts: the full listing, the os listing, rpm,
            // the os listing again, then krpkgcache, krpkgpool and the final full listing.
            node.tools.script(answer("debian 20070101\nphp 20060101\n")); // before
            node.tools.script(answer("debian 20070101\n"));               // os before
            node.tools.script(answer(""));                                // rpm -i
            node.tools.script(answer("debian 20070101 20080101\n"));      // os after
            node.tools.script(answer(""));                                // krpkgcache
            node.tools.script(answer(""));                                // krpkgpool
            node.tools.script(answer("debian 20070101 20080101\nphp 20060101\n"));
            KRATEMSystem tem;
            std::vector<KRAPackageInfo> added;
            // With force the rpm call gains --force and --nodeps. What comes back is the
            // difference between the two listings: only debian, with only its new mark 20080101.
            ASSERT_EQ(tem.set("/upload/debian.rpm", true, "unused", &added), 0);
            EXPECT_EQ(shown(added), "debian(os,debian 20070101) 20080101\n");
            EXPECT_EQ(argvOf(node, 2),
                      (Words{"rpm", "-i", "-h", "--force", "--nodeps", "/upload/debian.rpm"}));
            // A new os version starts krpkgcache -q with no template word, and then krpkgpool by
            // its full path.
            EXPECT_EQ(argvOf(node, 4), (Words{"krpkgcache", "-q"}));
            EXPECT_EQ(argvOf(node, 5), (Words{"/usr/sbin/krpkgpool"}));

            // Nothing new: an empty list and no cache; rpm's answers by the table.
            node.tools.starts.clear();
            // Five answers: both listings, the two os listings and rpm all come back unchanged. No
            // version is new, so neither krpkgcache nor krpkgpool starts, as the count of five
            // starts below confirms.
            node.tools.script(answer("php 20060101\n"));
            node.tools.script(answer(""));
            node.tools.script(answer(""));
            node.tools.script(answer(""));
            node.tools.script(answer("php 20060101\n"));
            added.assign(1, KRAPackageInfo());
            added[0].name = "earlier"; // the caller's entries stay
            // rpm -i keeps a blank and takes a "%" as it is.
            ASSERT_EQ(tem.set("/upload/my php 100%.rpm", false, "", &added), 0);
            EXPECT_EQ(shown(added), "earlier(,)\n");
            EXPECT_EQ(argvOf(node, 2), (Words{"rpm", "-i", "-h", "/upload/my php 100%.rpm"}));
            EXPECT_EQ(node.tools.starts.size(), 5u);

            // rpm's failure text picks the code: "already installed" gives -7 and any other error
            // gives -10. A null result list is accepted.
            for (const auto& failure : {std::make_pair("package php is already installed", -7),
                                        std::make_pair("error: no such file", -10)}) {
                node.tools.script(answer(""));
                node.tools.script(answer(failure.first, kFailed));
                EXPECT_EQ(tem.set("/upload/php.rpm", false, "", nullptr), failure.second);
            }
        }),
        0);
}

TEST(KRATEMSystemTest, RefusesPackagePathsThatRpmWouldExpand)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  KRATEMSystem tem;
                  std::vector<KRAPackageInfo> added;
                  // These paths are relative, start with a tilde, are empty, or hold glob
                  // characters, quotes or a backslash. Blanks and "%" were accepted in the test
                  // above.
                  for (const char* path :
                       {"relative.rpm", "~/x.rpm", "", "/up/*.rpm", "/up/a?.rpm", "/up/[a].rpm",
                        "/up/{a,b}.rpm", "/up/a\"b.rpm", "/up/a'b.rpm", "/up/a\\b.rpm"}) {
                      EXPECT_EQ(tem.set(path, false, "", &added), -10) << path;
                      EXPECT_EQ(tem.setTmpl(path, true, ""), -10) << path;
                      EXPECT_EQ(getErrorMessage(),
                                "invalid package path '" + std::string(path) + "'");
                  }
                  // Both set and setTmpl refuse these paths without starting rpm or any other
                  // tool.
                  EXPECT_EQ(node.tools.starts.size(), 0u);
              }),
              0);
}

TEST(KRATEMSystemTest, UnsetRefusesATemplateThatVEsUse)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  writeVersion(node, "debian", "20070101", "yes");
                  node.addVE(101);
                  node.addVE(102);
                  node.addVE(103);
                  node.addVE(104, "", 1); // not existing
                  node.addVE(105);
                  node.access.ves[101].osTemplate = "debian/20070101";
                  // 102 names the template as "Debian/20070101" and is still reported, so matching
                  // against VE templates ignores case.
                  node.access.ves[102].templates = {"php", "Debian/20070101"};
                  node.access.ves[103].osTemplate = "debian";
                  node.access.ves[103].templates = {"debian/20070101"};
                  node.access.ves[104].osTemplate = "debian";
                  node.access.ves[105].templates = {"php"};
                  KRATEMSystem tem;
                  // -24 lists the users in VE order, each followed by a blank. 104 is added as not
                  // existing and is left out. The check runs before rpm, since no tool starts.
                  EXPECT_EQ(tem.unset(KRATemplate("debian", "20070101")), -24);
                  EXPECT_STREQ(getErrorMessage(), "101 102 103 ");
                  std::vector<int> users;
                  // installed() collects the VEs whose application templates name php, in VE
                  // order. Their os templates play no part here.
                  EXPECT_EQ(tem.installed(&users, KRATemplate("php", nullptr)), 0);
                  EXPECT_EQ(users, (std::vector<int>{102, 105}));
                  EXPECT_EQ(node.tools.starts.size(), 0u);
              }),
              0);
}

TEST(KRATEMSystemTest, UnsetRemovesVersionsUntilOneFails)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            writeVersion(node, "php", "20060101", "no");
            writeVersion(node, "php", "20070101", "no");
            writeVersion(node, "debian", "20070101", "yes");
            KRATEMSystem tem;
            node.tools.script(answer(listing(node)));
            // The owner's leading blanks are dropped before it is passed to rpm -e, as the
            // expected argv shows.
            node.tools.script(answer("  php-template-1\n"));
            node.tools.script(answer(""));
            node.tools.script(answer("error: file x is not owned by any package\n", kFailed));
            // Without a version every listed version is removed in turn. 20060101 goes, then
            // 20070101's owner query fails and the call stops with -12 after four starts. debian
            // is not touched.
            EXPECT_EQ(tem.unset(KRATemplate("php", nullptr)), -12);
            EXPECT_STREQ(getErrorMessage(), "Uninstall manually (non-rpm) "
                                            "installed/migrated template is not supported now");
            EXPECT_EQ(node.tools.starts.size(), 4u);
            EXPECT_EQ(argvOf(node, 1), (Words{"rpm", "-qf", confPath(node, "php", "20060101")}));
            EXPECT_EQ(argvOf(node, 2), (Words{"rpm", "-e", "php-template-1"}));
            EXPECT_EQ(argvOf(node, 3), (Words{"rpm", "-qf", confPath(node, "php", "20070101")}));

            // A cached version's cache goes too; the other failures.
            node.tools.starts.clear();
            // With a version given no listing runs. rpm -qf and rpm -e are followed, for this
            // cached os version, by krpkgcache --remove and then krpkgpool --remove, and krpkgpool
            // is started in a new session.
            node.tools.script(answer("debian-template-1\n"));
            node.tools.script(answer(""));
            node.tools.script(answer(""));
            node.tools.script(answer(""));
            EXPECT_EQ(tem.unset(KRATemplate("debian", "20070101")), 0);
            EXPECT_EQ(argvOf(node, 2), (Words{"krpkgcache", "--remove", "debian/20070101"}));
            EXPECT_EQ(argvOf(node, 3),
                      (Words{"/usr/sbin/krpkgpool", "--remove", "debian/20070101"}));
            EXPECT_TRUE(node.tools.starts[3].newSession);
            node.tools.script(answer("error: broken database\n", kFailed));
            // A failed owner query with any other error gives -11, while a failed rpm -e after a
            // found owner gives -12.
            EXPECT_EQ(tem.unset(KRATemplate("php", "20060101")), -11);
            node.tools.script(answer("php-template-1\n"));
            node.tools.script(answer("error: cannot remove\n", kFailed));
            EXPECT_EQ(tem.unset(KRATemplate("php", "20060101")), -12);
            // The process's own LANG is left set to C by the calls above.
            EXPECT_STREQ(getenv("LANG"), "C");

            // Not listed, or listed without versions.
            node.tools.script(answer("php 20060101\n"));
            // Without a version the template is looked up in the listing first. A name that is
            // absent gives -52.
            EXPECT_EQ(tem.unset(KRATemplate("perl", nullptr)), -52);
            node.tools.script(answer("perl 19990101\n"));
            // perl is listed with a mark that has no configuration in the tree, so it has no
            // versions, and it also gives -52.
            EXPECT_EQ(tem.unset(KRATemplate("perl", nullptr)), -52);
        }),
        0);
}

TEST(KRATEMSystemTest, BuildsAndRemovesCaches)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  setenv("VEID", "101", 1);
                  KRATemplate debian("debian", "20070101");
                  node.tools.script(answer(""));
                  node.tools.script(answer(""));
                  // krpkgcache runs in the caller's session and krpkgpool in a new one. VEID is
                  // removed from the process and is absent from the environment krpkgcache saw.
                  EXPECT_EQ(KRATEMSystem::createTemplateCache(&debian), 0);
                  EXPECT_EQ(argvOf(node, 0), (Words{"krpkgcache", "-q", "debian/20070101"}));
                  EXPECT_EQ(argvOf(node, 1), (Words{"/usr/sbin/krpkgpool"}));
                  EXPECT_FALSE(node.tools.starts[0].newSession);
                  EXPECT_TRUE(node.tools.starts[1].newSession);
                  EXPECT_EQ(getenv("VEID"), nullptr);
                  for (const std::string& entry : node.tools.starts[0].env)
                      EXPECT_NE(entry.compare(0, 5, "VEID="), 0) << entry;

                  // A failed krpkgcache starts no krpkgpool.
                  node.tools.starts.clear();
                  node.tools.script(answer("no space\n", kFailed));
                  // A null template gives krpkgcache -q with no template word. Its failure output
                  // becomes the message, and krpkgpool never starts.
                  EXPECT_EQ(KRATEMSystem::createTemplateCache(nullptr), -25);
                  EXPECT_STREQ(getErrorMessage(), "no space\n");
                  EXPECT_EQ(argvOf(node, 0), (Words{"krpkgcache", "-q"}));
                  EXPECT_EQ(node.tools.starts.size(), 1u);
                  node.tools.script(answer("no cache\n", kFailed));
                  // Cleaning a cache takes one start, and its failure message prefixes the tool's
                  // output with "call to krpkgcache : ".
                  EXPECT_EQ(KRATEMSystem::cleanTemplateCache(debian), -25);
                  EXPECT_STREQ(getErrorMessage(), "call to krpkgcache : no cache\n");
                  EXPECT_EQ(node.tools.starts.size(), 2u);
              }),
              0);
}

TEST(KRATEMSystemTest, ListsCaches)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.tools.script(answer("debian-20070101.tar.gz\nphp-20060101.tar.gz\n"));
                  node.tools.script(answer("debian-4.0.tar.gz\n"));
                  node.tools.script(answer("partial\n", kFailed));
                  std::vector<KRAVEFilesCache> caches;
                  // Each call appends to the given vector: two entries for VE 0 plus one for VE
                  // 101 make three, in the tool's order.
                  EXPECT_EQ(KRATEMSystem::lsCaches(0, caches), 0);
                  EXPECT_EQ(KRATEMSystem::lsCaches(101, caches), 0);
                  ASSERT_EQ(caches.size(), 3u);
                  EXPECT_EQ(caches[1].name, "php-20060101.tar.gz");
                  EXPECT_EQ(caches[2].name, "debian-4.0.tar.gz");
                  EXPECT_EQ(argvOf(node, 0), (Words{"krlscache"}));
                  EXPECT_EQ(argvOf(node, 1), (Words{"krlscache", "101"}));
                  // A nonzero exit reports the exit code. A tool that cannot start (ENOENT) also
                  // gives -3, with a message that starts the same way.
                  EXPECT_EQ(KRATEMSystem::lsCaches(0, caches), -3);
                  EXPECT_STREQ(getErrorMessage(), "Can't get cache list: exit code [1]");
                  node.tools.script(answer("", 0, ENOENT));
                  EXPECT_EQ(KRATEMSystem::lsCaches(0, caches), -3);
                  EXPECT_EQ(std::string(getErrorMessage()).rfind("Can't get cache list: ", 0), 0u);
              }),
              0);
}

TEST(KRATEMSystemTest, MatchesTemplatesAsShellPatternsWithoutCase)
{
    const struct {
        KRATemplate pattern;
        KRATemplate tmpl;
        bool matches;
    } cases[] = {
        {KRATemplate("Debian", nullptr), KRATemplate("debian", "5"), true},
        {KRATemplate("debian", "5*"), KRATemplate("DEBIAN", "5.1"), true},
        {KRATemplate("debian", "5*"), KRATemplate("debian", "4"), false},
        {KRATemplate("debian", "5*"), KRATemplate("debian", nullptr), false},
        {KRATemplate("deb*", ""), KRATemplate("debian", "5"), true},
        {KRATemplate("fedora", nullptr), KRATemplate("debian", nullptr), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KRATEMSystem::packageMatch(c.pattern, c.tmpl) == 0, c.matches)
            << c.pattern.toString() << " " << c.tmpl.toString();
}

TEST(KRATEMSystemTest, ToolsSeeLangCAndNoVEID)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  // Stand-ins on the search path that keep the environment they saw.
                  std::string bin = node.path() + "/bin";
                  makeDirectories(bin);
                  for (const char* tool : {"rpm", "krpkgcache"}) {
                      std::string path = bin + "/" + tool;
                      ASSERT_TRUE(kratest::writeFile(path, "#!/bin/sh\nenv > \"$HOME/" +
                                                               std::string(tool) +
                                                               ".env\"\necho owner-1\n"));
                      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
                  }
                  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
                  setenv("LANG", "de_DE.UTF-8", 1);
                  setenv("VEID", "101", 1);
                  writeVersion(node, "php", "20060101", "no");
                  node.tools.script(krasystest::realTool());
                  node.tools.script(krasystest::realTool());
                  KRATEMSystem tem;
                  // An application version runs just rpm -qf and rpm -e, so two real starts are
                  // scripted. rpm still sees LANG=C although the test set de_DE.UTF-8.
                  EXPECT_EQ(tem.unset(KRATemplate("php", "20060101")), 0) << getErrorMessage();
                  // Putting a newline in front lets the search also match a variable on the first
                  // line of the dump.
                  EXPECT_NE(("\n" + kratest::readFile(node.path() + "/rpm.env")).find("\nLANG=C\n"),
                            std::string::npos);

                  node.tools.script(krasystest::realTool());
                  node.tools.script(answer(""));
                  EXPECT_EQ(KRATEMSystem::createTemplateCache(nullptr), 0) << getErrorMessage();
                  // krpkgcache keeps HOME, since its dump lands in the node's folder, but it gets
                  // no VEID, although the test set VEID to 101.
                  std::string seen = "\n" + kratest::readFile(node.path() + "/krpkgcache.env");
                  EXPECT_NE(seen.find("\nHOME="), std::string::npos);
                  EXPECT_EQ(seen.find("\nVEID="), std::string::npos);
              }),
              0);
}
