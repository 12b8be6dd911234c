// Template packages installed and removed on the node with the real rpm, as
// root in a private mount namespace whose rpm databases are empty: the
// packages are built by the test with rpmbuild and hold configurations
// below the fixture's TEMPLATE; the template tools stay scripted.
#include "common/PrivateMounts.h"
#include "sys/support/SysRoot.h"
#include "sys/support/TemplateTreeSupport.h"

#include "common/ErrorMessage.h"
#include "connection/internal/KeyDirectory.h"
#include "support/TestSupport.h"
#include "sys/content/KRATEMSystem.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using krasystest::answer;
using krasystest::confPath;
using krasystest::realTool;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Words = std::vector<std::string>;

namespace {

const char kConfig[] = "%name\ngentoo 20080101\n%cached\nyes\n%basedir\ngentoo\n"
                       "%version 20080101\nbash\n";

// Builds the noarch package gentoo-template-2-1 that installs the
// configuration of gentoo 20080101; its path, in a folder whose name holds
// blanks and a "%", which rpm reads in its arguments. The paths lie below
// the test's folder, whatever its name: quoted for the shell in the install
// script (rpm expands %{buildroot} inside the quotes) and in the file list.
std::string buildPackage(SysRoot& node)
{
    std::string source = node.path() + "/gentoo.conf";
    std::string target = confPath(node, "gentoo", "20080101");
    std::string recipe = node.path() + "/gentoo.rpmrecipe";
    EXPECT_TRUE(kratest::writeFile(source, kConfig));
    EXPECT_TRUE(kratest::writeFile(
        recipe, "Name: gentoo-template\nVersion: 2\nRelease: 1\n"
                "Summary: test\nLicense: none\nBuildArch: noarch\n"
                "AutoReqProv: no\n%description\ntest\n%install\n"
                "mkdir -p " +
                    KeyDirectory::shellQuote("%{buildroot}" + node.templateDir() + "/gentoo/conf") +
                    "\ncp " + KeyDirectory::shellQuote(source) + " " +
                    KeyDirectory::shellQuote("%{buildroot}" + target) + "\n%files\n\"" + target +
                    "\"\n"));
    std::string topdir = "_topdir " + node.path() + "/rpmbuild";
    node.tools.script(realTool());
    EXPECT_EQ(kratest::toolOutput({"rpmbuild", "--define", topdir.c_str(), "-bb", recipe.c_str()})
                  .rfind("exit", 0),
              std::string::npos);
    const std::string folder = node.path() + "/my  100% packages";
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string package = folder + "/gentoo-template-2-1.noarch.rpm";
    EXPECT_TRUE(kratest::writeFile(
        package,
        kratest::readFile(node.path() + "/rpmbuild/RPMS/noarch/gentoo-template-2-1.noarch.rpm")));
    return package;
}

// Empty rpm databases wherever this rpm keeps them: the home directory is
// the test's own, and /var/lib/rpm becomes a private tmpfs.
bool privateRpmDatabase()
{
    struct stat info;
    return kratest::enterPrivateMounts() &&
           (stat("/var/lib/rpm", &info) != 0 ||
            mount("tmpfs", "/var/lib/rpm", "tmpfs", 0, "mode=0755") == 0);
}

} // namespace

TEST(KRATEMSystemRpmTest, InstallsAndRemovesTemplatePackagesWithRealRpm)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing packages with rpm needs root";
    if (!krasystest::haveTool("rpm") || !krasystest::haveTool("rpmbuild"))
        GTEST_SKIP() << "rpm and rpmbuild are not installed";
    int code = runInSysRoot([](SysRoot& node) {
        if (!privateRpmDatabase())
            _exit(kratest::kNoPrivateMounts);
        krasystest::writeVersion(node, "gentoo", "20070101", "yes");
        std::string package = buildPackage(node);
        KRATEMSystem tem;

        // A new version of an existing template: only that version comes back.
        node.tools.script(answer("gentoo 20070101\n"));
        node.tools.script(answer("gentoo 20070101\n"));
        node.tools.script(realTool());
        node.tools.script(answer("gentoo 20070101 20080101\n"));
        node.tools.script(answer(""));
        node.tools.script(answer(""));
        node.tools.script(answer("gentoo 20070101 20080101\n"));
        std::vector<KRAPackageInfo> added;
        ASSERT_EQ(tem.set(package, false, "", &added), 0) << getErrorMessage();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].name, "gentoo");
        ASSERT_EQ(added[0].versions.size(), 1u);
        EXPECT_EQ(added[0].versions[0].mark, "20080101");
        EXPECT_EQ(kratest::readFile(confPath(node, "gentoo", "20080101")), kConfig);

        // The same package again.
        node.tools.script(answer("gentoo 20070101 20080101\n"));
        node.tools.script(answer("gentoo 20070101 20080101\n"));
        node.tools.script(realTool());
        EXPECT_EQ(tem.set(package, false, "", &added), -7);
        EXPECT_NE(std::string(getErrorMessage()).find("is already installed"), std::string::npos);

        // Removing the cached version: rpm finds the owner and erases it.
        node.tools.starts.clear();
        node.tools.script(realTool());
        node.tools.script(realTool());
        node.tools.script(answer(""));
        node.tools.script(answer(""));
        EXPECT_EQ(tem.unset(KRATemplate("gentoo", "20080101")), 0) << getErrorMessage();
        EXPECT_NE(access(confPath(node, "gentoo", "20080101").c_str(), F_OK), 0);
        ASSERT_EQ(node.tools.starts.size(), 4u);
        EXPECT_EQ(node.tools.starts[0].argv,
                  (Words{"rpm", "-qf", confPath(node, "gentoo", "20080101")}));
        EXPECT_EQ(node.tools.starts[1].argv, (Words{"rpm", "-e", "gentoo-template-2-1.noarch"}));
        EXPECT_EQ(node.tools.starts[2].argv, (Words{"krpkgcache", "--remove", "gentoo/20080101"}));

        // A configuration that no package owns.
        node.tools.script(realTool());
        EXPECT_EQ(tem.unset(KRATemplate("gentoo", "20070101")), -12);
        EXPECT_STREQ(getErrorMessage(), "Uninstall manually (non-rpm) installed/migrated "
                                        "template is not supported now");
        EXPECT_EQ(access(confPath(node, "gentoo", "20070101").c_str(), F_OK), 0);
    });
    if (code == kratest::kNoPrivateMounts)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0);
}
