// The node's package manager over a scripted krpkg: the vectors of each
// operation and listing branch, the records its line handlers make, names
// that must never reach the tool, and the template tools' configuration
// read and replaced whole.
#include "sys/support/PackageToolSupport.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/SysRoot.h"
#include "sys/support/TemplateTreeSupport.h"

#include "common/ErrorMessage.h"
#include "lib/clients-content/DRAPackageManagerListOptions.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/KRAEzConfig.h"
#include "support/TestSupport.h"
#include "sys/content/KRAPackageManagerSystem.h"
#include "sys/internal/PlatformPaths.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using krasystest::answer;
using krasystest::runInSysRoot;
using krasystest::startedVectors;
using krasystest::SysRoot;
using Words = std::vector<std::string>;
using Packages = vptr_vector<DRAPackage>;

namespace {

// A wait-style status: exit code 3 moved into the high byte, as waitpid reports it; the manager
// turns it back into a result of 3.
const int kPackageExit3 = 3 << 8;

// Package shorthands: "T:name" an operating-system template, "A:name/os"
// an application template of os, "R:name" an rpm, "P:name" a plain package
// of type "krtemplate" (a record whose class does not match its type).
DRAPackage* packageOf(const std::string& shorthand)
{
    // The first two characters are the kind letter and its colon; the rest is the name.
    const std::string name = shorthand.substr(2);
    switch (shorthand[0]) {
    case 'T': {
        auto* tmpl = new DRAPackageKRTemplate;
        tmpl->name = name;
        return tmpl;
    }
    case 'A': {
        auto* tmpl = new DRAPackageKRTemplate;
        // "A:php/centos" gives name "php" and distributive "centos"; with no slash, substr(0,
        // npos) keeps the whole name and the distributive is empty.
        size_t slash = name.find('/');
        tmpl->name = name.substr(0, slash);
        tmpl->distributive = slash == std::string::npos ? "" : name.substr(slash + 1);
        // False marks an application template; the 'T' branch leaves os at its default, which the
        // expected output shows as "os".
        tmpl->os = false;
        return tmpl;
    }
    case 'R': {
        auto* rpm = new DRAPackageRpm;
        rpm->name = name;
        return rpm;
    }
    // Any letter other than T, A or R lands here, so "P:" builds a base record that claims the
    // type "krtemplate".
    default: {
        auto* plain = new DRAPackage("krtemplate");
        plain->name = name;
        return plain;
    }
    }
}

// Packages are appended in the given order, and the expected command vectors depend on that order.
void fill(Packages& packages, const Words& shorthands)
{
    for (const std::string& shorthand : shorthands)
        packages.push_back(packageOf(shorthand));
}

// One record per line: its class and fields, "|"-separated.
std::string shown(const DRAPackage& package)
{
    // Fields go in a fixed order. For example, an rpm bash with version 3.0-1 and platform Linux
    // shows as "rpm bash|||Linux|3.0-1|", with the empty summary, description and distributive
    // left as empty slots.
    std::string text =
        package.name + "|" + package.summary + "|" + package.description + "|" + package.platform;
    if (auto* rpm = dynamic_cast<const DRAPackageRpm*>(&package))
        return "rpm " + text + "|" + rpm->version + "|" + rpm->distributive;
    if (auto* tmpl = dynamic_cast<const DRAPackageKRTemplate*>(&package))
        return std::string(tmpl->os ? "os " : "app ") + text + "|" + tmpl->distributive + "|" +
               tmpl->configPath;
    return "plain " + text;
}

std::string shown(const Packages& packages)
{
    std::string text;
    for (const DRAPackage* package : packages)
        text += shown(*package) + "\n";
    return text;
}

// Each line of text, without its newline, as a tool's reader gets it.
void forEachLine(const std::string& text, const std::function<void(const char*)>& take)
{
    // Blank lines in the middle are passed on as empty strings. After a final newline, begin
    // equals the size, so no empty last line is produced.
    for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        take(text.substr(begin, end - begin).c_str());
    }
}

struct Scripted {
    Scripted() { tools.strict = true; }
    // Each call queues the output and wait status of one tool run, answered in the order the runs
    // start.
    void script(const std::string& out, int status = 0) { tools.script(answer(out, status)); }
    kratest::ScriptedChildRunner tools;
};

} // namespace

// Each case queues one status per expected run, then compares the command vectors that were
// started with the expected ones.
TEST(KRAPackageManagerSystem, OperationVectors)
{
    using Operation = std::function<int(KRAPackageManagerSystem&, const Packages&, Packages*, int)>;
    // The operations run against VE 101; clean takes only the package list.
    const Operation install = [](KRAPackageManagerSystem& m, const Packages& p, Packages* r,
                                 int flags) { return m.install(101, p, r, flags); };
    const Operation remove = [](KRAPackageManagerSystem& m, const Packages& p, Packages* r,
                                int flags) { return m.remove(101, p, r, flags); };
    const Operation update = [](KRAPackageManagerSystem& m, const Packages& p, Packages* r,
                                int flags) { return m.update(101, p, r, flags); };
    const Operation clean = [](KRAPackageManagerSystem& m, const Packages& p, Packages*, int) {
        return m.clean(p);
    };
    // With flags 15, install and update pass -C -n -f while remove passes -n -w -f. Flag 1 alone
    // gives remove no -C, and flag 4 alone gives install no -w. Templates, including application
    // templates, go in a first run and rpms in a second run with -p. A first run ending with
    // status 3 returns 3 and the rpm run never starts. Clean uses neither the VE id nor any option
    // flags.
    const struct {
        const char* name;
        const Operation& operation;
        Words packages;
        int flags;
        std::vector<int> statuses;
        int result;
        Words expected;
    } cases[] = {
        {"install, templates then rpms",
         install,
         {"T:centos", "R:bash", "A:php/centos", "R:vim"},
         15,
         {0, 0},
         0,
         {"krpkg install -q -C -n -f 101 centos php", "krpkg install -q -C -n -f -p 101 bash vim"}},
        {"remove keeps -w",
         remove,
         {"T:centos"},
         15,
         {0},
         0,
         {"krpkg remove -q -n -w -f 101 centos"}},
        {"update", update, {"R:bash"}, 15, {0}, 0, {"krpkg update -q -C -n -f -p 101 bash"}},
        {"remove without -C", remove, {}, 1, {0}, 0, {"krpkg remove -q 101"}},
        {"install without -w", install, {}, 4, {0}, 0, {"krpkg install -q 101"}},
        {"a failing first run ends it",
         install,
         {"T:centos", "R:bash"},
         0,
         {kPackageExit3},
         3,
         {"krpkg install -q 101 centos"}},
        {"the rpm run's code",
         install,
         {"R:bash"},
         0,
         {kPackageExit3},
         3,
         {"krpkg install -q -p 101 bash"}},
        {"clean: no VE, no options",
         clean,
         {"T:centos", "R:bash"},
         15,
         {0, 0},
         0,
         {"krpkg clean -q centos", "krpkg clean -q -p bash"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted run;
        for (int status : c.statuses)
            run.script("", status);
        Packages packages;
        fill(packages, c.packages);
        KRAPackageManagerSystem manager;
        // A null result list is passed, so the operation runs without collecting records.
        EXPECT_EQ(c.operation(manager, packages, nullptr, c.flags), c.result);
        EXPECT_EQ(startedVectors(run.tools), c.expected);
    }
}

TEST(KRAPackageManagerSystem, OperationLinesBecomeRpmRecords)
{
    Scripted run;
    // Traced: the one-word heading "Installed:" is skipped, "bash x86_64 3.0-1" gives bash with
    // version 3.0-1, the tab-only line is skipped, and "vim" gives a record with no version. Both
    // records get platform Linux.
    run.script("Installed:\nbash x86_64 3.0-1\n\t\nvim\n", kPackageExit3);
    Packages packages;
    fill(packages, {"R:bash"});
    Packages result;
    KRAPackageManagerSystem manager;
    // The tool's exit status 3 becomes the result even though records were produced.
    EXPECT_EQ(manager.install(101, packages, &result, 0), 3);
    // Records appended before the failure stay.
    EXPECT_EQ(shown(result), "rpm bash|||Linux|3.0-1|\nrpm vim|||Linux||\n");
}

// Each row gives the VE id, an optional package, the requested types, the option flags, the
// expected result and error text, and the vectors started.
TEST(KRAPackageManagerSystem, ListBranches)
{
    const char* const noRpms = "Unknown krtemplate to list rpms included in it";
    const struct {
        const char* name;
        int veid;
        const char* package; // a shorthand as above, or null
        Words types;
        int flags;
        int result;
        std::string error;
        Words expected;
    } cases[] = {
        {"everything on the node", 0, nullptr, {}, 0, 0, "", {"krpkg list -q -i"}},
        {"the largest int is no VE", INT_MAX, nullptr, {"os"}, 0, 0, "", {"krpkg list -q -i -O"}},
        {"a VE's application templates with summaries",
         101,
         nullptr,
         {"app", "other"},
         16,
         0,
         "",
         {"krpkg list -q -i --with-summary -A 101"}},
        {"rpms without a template", 0, nullptr, {"rpm"}, 0, -1, noRpms, {}},
        {"an rpm on the node, nothing asked", 0, "R:bash", {}, 0, 0, "", {}},
        {"an os template's listing and rpms",
         0,
         "T:centos",
         {"os", "rpm"},
         0,
         0,
         "",
         {"krpkg list -q -i -O centos", "krpkg info -q -i centos packages"}},
        {"an application template's rpms through its os template",
         0,
         "A:php/centos",
         {"rpm"},
         0,
         0,
         "",
         {"krpkg info -q -i -F centos php packages"}},
        {"a VE's template rpms",
         101,
         "A:php/centos",
         {"rpm"},
         0,
         0,
         "",
         {"krpkg info -q -i -F 101 php packages"}},
        {"application template, app asked",
         0,
         "A:php/centos",
         {"app"},
         0,
         -1,
         "Package is not os template",
         {}},
        {"application template, os asked",
         0,
         "A:php/centos",
         {"os", "rpm"},
         0,
         -1,
         "Veid is not defined and package is not os template",
         {}},
        {"compatible rpms",
         101,
         "T:centos",
         {"rpm"},
         32,
         -1,
         "Cannot list rpms compatible for package",
         {}},
        {"compatible, rpms not asked", 101, "T:centos", {}, 32, 0, "", {"krpkg list -q -i 101"}},
        {"no distributive and no VE",
         0,
         "A:php",
         {"rpm"},
         0,
         -1,
         "Unknown package distributive and veid",
         {}},
        {"a template record of another class",
         0,
         "P:centos",
         {},
         0,
         -1,
         "Invalid krtemplate package",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted run;
        // One empty answer is queued per expected run, so the queue holds exactly as many answers
        // as runs the case expects.
        for (size_t i = 0; i < c.expected.size(); ++i)
            run.script("");
        Packages holder;
        if (c.package)
            fill(holder, {c.package});
        DRAPackageManagerListOptions options(c.flags);
        options.types = c.types;
        Packages result;
        // The error text is cleared so that cases expecting "" show that list set nothing.
        setErrorMessage("%s", "");
        KRAPackageManagerSystem manager;
        EXPECT_EQ(manager.list(c.veid, &result, c.package ? holder[0] : nullptr, options),
                  c.result);
        EXPECT_EQ(getErrorMessage(), c.error);
        EXPECT_EQ(startedVectors(run.tools), c.expected);
    }
}

// The first run's line "centos 20070101" yields the os record. The info run's lines "bash-3.0" and
// "  glibc" yield rpms with distributive centos, leading spaces trimmed and the blank line
// skipped.
TEST(KRAPackageManagerSystem, ListRecordsAndTheFirstFailingRun)
{
    Scripted run;
    run.script("centos 20070101\n");
    run.script("bash-3.0\n  glibc\n\n");
    Packages holder;
    fill(holder, {"T:centos"});
    DRAPackageManagerListOptions options;
    options.types = {"os", "rpm"};
    Packages result;
    KRAPackageManagerSystem manager;
    EXPECT_EQ(manager.list(0, &result, holder[0], options), 0);
    EXPECT_EQ(shown(result), "os centos|||Linux||\n"
                             "rpm bash-3.0|||Linux||centos\n"
                             "rpm glibc|||Linux||centos\n");

    Scripted failing;
    // The listing run ends with exit 3, so list returns 3 and the info run for the rpms never
    // starts.
    failing.script("centos\n", kPackageExit3);
    EXPECT_EQ(manager.list(0, &result, holder[0], options), 3);
    EXPECT_EQ(failing.tools.starts.size(), 1u);
}

// Handlers are called line by line, and each must return nonzero for every line, including skipped
// and blank ones.
TEST(KRAPackageManagerSystem, LineHandlers)
{
    using Handler = KRAPackageManagerSystem::LineHandler;
    const struct {
        const char* name;
        Handler handler;
        const char* lines;
        const char* expected;
    } listCases[] = {
        {"operation: headings skipped, third word the version",
         &KRAPackageManagerSystem::parseOperationPkgs,
         "a:\nInstalling: bash\nbash\tx86_64  3.0-1 extra\n   \n",
         "rpm Installing:|||Linux||\nrpm bash|||Linux|3.0-1|\n"},
        {"listing: a digit second word", &KRAPackageManagerSystem::parseListTmpls,
         "centos 20070101 20080101\n", "os centos|||Linux||\n"},
        {"listing: a summary after the name", &KRAPackageManagerSystem::parseListTmpls,
         "centos\t:CentOS: 5\nfedora :\n", "os centos|CentOS: 5||Linux||\nos fedora|||Linux||\n"},
        {"listing: application templates", &KRAPackageManagerSystem::parseListTmpls,
         "centos php :PHP 5\ncentos mysql 5\ncentos perl x :no\n\t\n",
         "app php|PHP 5||Linux|centos|\napp mysql|||Linux|centos|\napp perl|||Linux|centos|\n"},
    };
    for (const auto& c : listCases) {
        SCOPED_TRACE(c.name);
        Packages result;
        forEachLine(c.lines, [&](const char* line) { EXPECT_NE(c.handler(line, &result), 0); });
        EXPECT_EQ(shown(result), c.expected);
    }

    const struct {
        const char* name;
        bool rpm;
        const char* lines;
        const char* expected;
    } infoCases[] = {
        {"template fields across lines", false,
         "name: centos\nsummary:\tCentOS\ndescription:\n  first\n\nsecond\nconfig_path: /c\n"
         "extra:\nignored\n",
         "os centos|CentOS|first\n\nsecond|Linux||/c\n"},
        {"a template name starts again", false, "name: a\nb\nname:  c\n", "os c|||Linux||\n"},
        {"rpm fields", true,
         "Name: bash\nSummary   : : The shell\nVersion: 3.0\nDescription:\t The GNU\nSummary: "
         "kept\n\n"
         "shell\n",
         "rpm |The shell|The GNU\nSummary: kept\n\nshell|Linux|3.0|\n"},
        {"rpm without description", true, "Version\n", "rpm |||Linux||\n"},
    };
    for (const auto& c : infoCases) {
        SCOPED_TRACE(c.name);
        DRAPackageKRTemplate tmpl;
        tmpl.platform = "Linux";
        DRAPackageRpm rpm;
        rpm.platform = "Linux";
        // The state objects only point at the records; the static handlers fill the records
        // through them.
        KRAPackageManagerSystem::InfoTmpl tmplState;
        tmplState.record = &tmpl;
        KRAPackageManagerSystem::InfoRpm rpmState;
        rpmState.record = &rpm;
        forEachLine(c.lines, [&](const char* line) {
            if (c.rpm)
                KRAPackageManagerSystem::parseInfoRpm(line, &rpmState);
            else
                KRAPackageManagerSystem::parseInfoTmpl(line, &tmplState);
        });
        EXPECT_EQ(c.rpm ? shown(rpm) + "\n" : shown(tmpl) + "\n", c.expected);
    }
}

TEST(KRAPackageManagerSystem, GetInfo)
{
    const struct {
        const char* name;
        int veid;
        const char* package;
        const char* out;
        int result;
        Words expected;
        const char* shownAfter;
    } cases[] = {
        {"an rpm in a VE",
         101,
         "R:bash",
         "Summary: shell\n",
         0,
         {"krpkg info -q -i -p -F 101 bash"},
         "rpm bash|shell||Linux||"},
        {"an os template on the node",
         INT_MAX,
         "T:centos",
         "summary: CentOS\n",
         0,
         {"krpkg info -q -i centos"},
         "os centos|CentOS||Linux||"},
        {"an application template through its os template",
         0,
         "A:php/centos",
         "",
         0,
         {"krpkg info -q -i -F centos php"},
         "app php|||Linux|centos|"},
        {"an rpm without VE or distributive", 0, "R:bash", "", -1, {}, "rpm bash|||||"},
        {"a template record of another class", 101, "P:centos", "", -1, {}, "plain centos|||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted run;
        // An answer is queued only when a run is expected.
        if (!c.expected.empty())
            run.script(c.out);
        Packages holder;
        fill(holder, {c.package});
        KRAPackageManagerSystem manager;
        EXPECT_EQ(manager.getInfo(c.veid, holder[0]), c.result);
        EXPECT_EQ(startedVectors(run.tools), c.expected);
        EXPECT_EQ(shown(*holder[0]), c.shownAfter);
    }
}

// A name krpkg would take for an option or split is refused before any run;
// an empty one keeps its meaning.
TEST(KRAPackageManagerSystem, UnsafeNamesNeverReachTheTool)
{
    // The names cover a leading dash, a space, a newline, a tab and a DEL byte.
    for (const char* bad : {"-x", "a b", "a\nb", "a\tb", "a\x7f"}) {
        SCOPED_TRACE(bad);
        Scripted run;
        KRAPackageManagerSystem manager;
        const std::string error = std::string("invalid package name '") + bad + "'";
        for (const char* kind : {"T:", "R:"}) {
            Packages packages;
            // The bad name comes second, after a valid template, and no run is ever started
            // (checked at the end), so every name is checked before the first run.
            fill(packages, {"T:centos", kind + std::string(bad)});
            EXPECT_EQ(manager.install(101, packages, nullptr, 0), -1);
            EXPECT_EQ(getErrorMessage(), error);
            EXPECT_EQ(manager.clean(packages), -1);
        }
        Packages holder;
        // The first holder has the bad name in the template name, the second in its distributive.
        // getInfo uses VE 101 for the first and VE 0 for the second, so each field is checked on
        // the path that would pass it to the tool.
        fill(holder, {"A:" + std::string(bad) + "/centos", "A:php/" + std::string(bad)});
        DRAPackageManagerListOptions options;
        EXPECT_EQ(manager.list(0, nullptr, holder[0], options), -1);
        EXPECT_EQ(manager.list(0, nullptr, holder[1], options), -1);
        EXPECT_EQ(manager.getInfo(101, holder[0]), -1);
        EXPECT_EQ(manager.getInfo(0, holder[1]), -1);
        EXPECT_EQ(getErrorMessage(), error);
        EXPECT_TRUE(run.tools.starts.empty());
    }
}

namespace {

std::string krttFile(SysRoot& node)
{
    return node.path() + krasys_paths::kKrttConf;
}

unsigned modeOf(const std::string& path)
{
    struct stat info;
    // Only the permission bits are returned, or 0 if stat fails.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

KRAEzConfig withPassword()
{
    KRAEzConfig config;
    config.servers["os"] = "http://mirror";
    config.httpProxy = "proxy:3128";
    config.httpProxyUser = "me";
    // The password contains a space and a dollar sign, so reading it back checks that such text
    // survives the write-and-read round trip.
    config.httpProxyPassword = "se cret$";
    return config;
}

} // namespace

TEST(KRAPackageManagerSystem, ConfigurationReadAndReplaced)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  KRAPackageManagerSystem manager;
                  EXPECT_EQ(manager.getKRTTFileName(), krttFile(node));
                  KRAEzConfig config;
                  // With no /etc/krtt directory under the root, both reading and writing fail with
                  // the same text.
                  EXPECT_EQ(manager.getConf(&config), -1);
                  EXPECT_STREQ(getErrorMessage(), "Config file not found");
                  EXPECT_EQ(manager.setConf(withPassword()), -1);
                  EXPECT_STREQ(getErrorMessage(), "Config file not found");
                  krasystest::makeDirectories(node.path() + "/etc/krtt");
                  // The failed setConf created no file.
                  EXPECT_EQ(access(krttFile(node).c_str(), F_OK), -1);

                  ASSERT_TRUE(kratest::writeFile(krttFile(node), "# servers\nOS_SERVER=old\n"));
                  ASSERT_EQ(chmod(krttFile(node).c_str(), 0644), 0);
                  EXPECT_EQ(manager.setConf(withPassword()), 0);
                  // The file was 0644 before, and after the write it is 0600.
                  EXPECT_EQ(modeOf(krttFile(node)), 0600u);
                  // Only the config file remains, so the write leaves no other entry behind in the
                  // directory.
                  EXPECT_EQ(krasystest::entries(node.path() + "/etc/krtt"),
                            std::set<std::string>{"krtt.conf"});
                  KRAEzConfig read;
                  EXPECT_EQ(manager.getConf(&read), 0);
                  EXPECT_EQ(read.httpProxyPassword, "se cret$");
                  EXPECT_EQ(read.servers["os"], "http://mirror");
                  // The comment line from the old file still opens the new one, so lines already
                  // in the file are carried over.
                  EXPECT_EQ(kratest::readFile(krttFile(node)).find("# servers"), 0u);
              }),
              0);
}

namespace {

// The directory the file is replaced in cannot take the new file: a
// read-only directory, or (as root, who writes anywhere) a full tmpfs.
bool blockReplacement(SysRoot& node, std::string& skip)
{
    const std::string dir = node.path() + "/etc/krtt";
    // A non-root process is blocked by making the directory read-only.
    if (geteuid() != 0)
        return chmod(dir.c_str(), 0555) == 0;
    // When private mounts are unavailable, skip holds the reason and false is returned; the caller
    // then ends the test early.
    skip = krasystest::privateMountsUnavailable();
    if (!skip.empty() || !krasystest::enterPrivateMounts())
        return false;
    // A 16 KiB tmpfs over the directory is filled below: first 1 KiB blocks until a write fails,
    // then single bytes.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") != 0)
        return false;
    if (!kratest::writeFile(dir + "/krtt.conf", "OS_SERVER=old\n"))
        return false;
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(1024, 'x');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0)
        close(fd);
    // The last bytes of a page still fit: take them too.
    fd = open((dir + "/filler2").c_str(), O_WRONLY | O_CREAT, 0600);
    while (fd >= 0 && write(fd, "x", 1) > 0) {
    }
    if (fd >= 0)
        close(fd);
    return true;
}

} // namespace

TEST(KRAPackageManagerSystem, AFailedReplacementKeepsTheOldBytes)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  krasystest::makeDirectories(node.path() + "/etc/krtt");
                  ASSERT_TRUE(kratest::writeFile(krttFile(node), "OS_SERVER=old\n"));
                  std::string skip;
                  // This passes either when the directory is blocked or when a skip reason is
                  // given.
                  ASSERT_TRUE(blockReplacement(node, skip) || !skip.empty()) << skip;
                  if (!skip.empty())
                      return;
                  KRAPackageManagerSystem manager;
                  KRAEzConfig config = withPassword();
                  // A 20000-byte user name makes the new content far larger than a 16 KiB tmpfs
                  // can hold.
                  config.httpProxyUser = std::string(20000, 'u');
                  EXPECT_EQ(manager.setConf(config), -1);
                  EXPECT_EQ(kratest::readFile(krttFile(node)), "OS_SERVER=old\n");
                  // The error text must not contain the proxy password.
                  EXPECT_EQ(std::string(getErrorMessage()).find("se cret"), std::string::npos);
                  std::set<std::string> left = krasystest::entries(node.path() + "/etc/krtt");
                  // The filler files are dropped from the set, so the check shows the failed write
                  // left nothing besides the config file.
                  left.erase("filler");
                  left.erase("filler2");
                  EXPECT_EQ(left, std::set<std::string>{"krtt.conf"});
                  // As root, the tmpfs is detached from the directory.
                  if (geteuid() == 0)
                      umount2((node.path() + "/etc/krtt").c_str(), MNT_DETACH);
              }),
              0);
}
