// The service managers of a VE over scripted tools and test-written init
// scripts: the chkconfig listing, the status probe, actions with their
// counted pauses, the xinetd services, run-level vectors of the three
// styles, the vocabulary marks and service names that must never run.
#include "sys/support/FakeKernel.h"
#include "sys/support/PackageToolSupport.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"
#include "sys/support/VEToolRunner.h"

#include "common/ErrorMessage.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/clients-ve/KRAService.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/registration/KRASystemFactory.h"
#include "sys/services/SEMDebian.h"
#include "sys/services/SEMLinux.h"
#include "sys/services/SEMSuse.h"
#include "sys/services/ServiceCodes.h"
#include "sys/services/internal/ServiceLines.h"
#include "sys/services/internal/TestSeams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using krasystest::answer;
using krasystest::FakeKernel;
using krasystest::SysRoot;

namespace {

// A wait status whose exit code is 1. The exit code sits in the second byte, as WEXITSTATUS reads
// it, so the 3 << 8 further down is an exit code of 3.
const int kSemExit1 = 1 << 8;

// Makes every ancestor folder of the path, ignoring mkdir failures such as a folder that already
// exists, then writes the text and sets the mode. The 0644 default suits data files, and scripts
// pass 0755.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::string directory = path.substr(0, path.rfind('/'));
    std::string made;
    // Starting at 1 skips the leading slash. Each pass makes the prefix that ends before the next
    // slash, so "/a/b/c" yields "/a" and "/a/b" before the whole directory is made below.
    for (size_t at = 1; at != std::string::npos; at = directory.find('/', at + 1)) {
        made = directory.substr(0, directory.find('/', at));
        mkdir(made.c_str(), 0755);
    }
    mkdir(directory.c_str(), 0755);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before chmod runs.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// An init script of the VE (VE 0: the fixture root of VE 0).
void addScript(SysRoot& node, int veid, const std::string& name,
               const std::string& text = "#!/bin/sh\nexit 0\n", const char* dir = "/etc/init.d/")
{
    // dir must end in a slash because it is joined straight to the name. The 0755 mode makes the
    // script executable, which the tests that run real scripts need.
    writeFile(node.veRoot(veid) + dir + name, text, 0755);
}

std::unique_ptr<KRAVECore> veOf(int veid)
{
    // The test takes ownership of the core returned for veid, and the core is freed when the
    // pointer leaves scope.
    return std::unique_ptr<KRAVECore>(veaccess->getVE(veid));
}

// The words run inside the VE by each start.
std::vector<std::string> commands(const kratest::ScriptedChildRunner& tools)
{
    std::vector<std::string> all;
    // veexecWords splits each recorded argv into the prefix that enters the VE and the command.
    // Only the command words are joined, so {"chkconfig", "--list"} gives "chkconfig --list".
    for (const auto& start : tools.starts) {
        std::string text;
        for (const std::string& word : krasystest::veexecWords(start.argv).command)
            text += (text.empty() ? "" : " ") + word;
        all.push_back(text);
    }
    return all;
}

bool english(const kratest::ScriptedChildRunner::Start& start)
{
    // Only an exact "LANG=C" entry counts. Any other LANG value, or none at all, makes the start
    // count as not English.
    return std::find(start.env.begin(), start.env.end(), "LANG=C") != start.env.end();
}

std::string levelsOf(const KRAService& service)
{
    // Gives one character per run level, '1' for on, so a service that is on at levels 2 to 5
    // reads "0011110".
    std::string text;
    for (bool on : service.levels)
        text += on ? '1' : '0';
    return text;
}

// The agent's vocabulary with the category "service" and its parameters.
void startVocabulary(SysRoot& node, const std::vector<std::string>& services)
{
    // The vocabulary file is saved in the folder the started agent uses, and each parameter text
    // is appended after the "service" category text. A failed save returns from this helper and
    // marks the calling test failed.
    const std::string dir = voctest::startAgentAt(node.path());
    std::string system = voctest::category("service");
    for (const std::string& service : services)
        system += service;
    ASSERT_EQ(voctest::vocabularyOf(voctest::vocabularyText(system))
                  ->saveToFile(dir + "/kragent.voc.linux"),
              0);
}

// data and text become the parameter's data and long fields. The long text is what get later
// returns as the description, as the xinetd test checks with "Remote login".
std::string serviceParameter(const std::string& name, int data, const std::string& text)
{
    return voctest::parameter(name, "<category>service</category><long>" + text +
                                        "</long><data>" + std::to_string(data) + "</data>");
}

// levels needs one character per run level. A '1' turns that level on, and any other character
// leaves it off.
KRAService named(const std::string& name, const std::string& levels = "0000000")
{
    KRAService service;
    service.name = name;
    for (int level = 0; level < KRAService::kRunLevels; ++level)
        service.levels[level] = levels[level] == '1';
    return service;
}

// A chkconfig --list answer. sixonly has no level 6 and swapped gives level 1 before level 0, so
// both lines are dropped. After the blank line and the xinetd header, each "name: on/off" line is
// an xinetd service.
const char kListing[] = "network        0:off 1:off 2:on 3:on 4:on 5:on 6:off\n"
                        "sixonly        0:off 1:off 2:on 3:on 4:on 5:on\n"
                        "swapped        1:off 0:off 2:on 3:on 4:on 5:on 6:off\n"
                        "xinetd         0:off 1:off 2:off 3:on 4:on 5:on 6:off\n"
                        "\n"
                        "xinetd based services:\n"
                        "        telnet: on\n"
                        "        rsync:  off\n";

} // namespace

TEST(SEMLinux, ListingKeepsWellFormedLinesAndTheXinetdSection)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        node.tools.script(answer(kListing));
        SEMLinux sem(krasys_paths::kVEInitDir);
        // The list is appended to, not replaced. The caller's entry stays first and the listed
        // services follow in listing order.
        std::vector<KRAService> list(1, named("caller"));
        ASSERT_EQ(0, sem.getList(101, &list, false, true, true, true));
        struct Row {
            const char* name;
            const char* levels;
            bool xinetd;
        } rows[] = {{"caller", "0000000", false},
                    {"network", "0011110", false},
                    {"xinetd", "0001110", false},
                    {"telnet", "1000000", true},
                    {"rsync", "0000000", true}};
        // Five rows: the caller, the two well-formed chkconfig lines and the two xinetd services.
        // An xinetd service that is on shows as on at level 0 only.
        ASSERT_EQ(std::size(rows), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(rows[i].name, list[i].name);
            EXPECT_EQ(rows[i].levels, levelsOf(list[i])) << rows[i].name;
            EXPECT_EQ(rows[i].xinetd, list[i].xinetd) << rows[i].name;
            EXPECT_FALSE(list[i].readOnly) << "as listed";
            EXPECT_TRUE(list[i].description.empty());
        }
        ASSERT_EQ(1u, node.tools.starts.size());
        EXPECT_EQ((std::vector<std::string>{"chkconfig --list"}), commands(node.tools));
        EXPECT_TRUE(english(node.tools.starts[0]));
        // A failing listing.
        node.tools.script(answer(kListing, kSemExit1));
        EXPECT_EQ(-2, sem.getList(101, &list, false, false, false, false));
        EXPECT_EQ(krasys_services::kNoVECore, sem.getList(202, &list, false, false, false, false));
    }));
}

TEST(SEMLinux, GetsOneXinetdServiceWithItsStateAndVocabularyMarks)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        // Only telnet is in the vocabulary, with data 1 and the long text that becomes its
        // description.
        startVocabulary(node, {serviceParameter("telnet", 1, "Remote login")});
        addScript(node, 101, "xinetd");
        addScript(node, 101, "network");
        SEMLinux sem(krasys_paths::kVEInitDir);
        // Answers are used in order: the telnet listing first, then the xinetd status probe that
        // gives telnet its state.
        node.tools.script(answer("telnet          on\n"));
        node.tools.script(answer("xinetd (pid 7) is running...\n"));
        KRAService service;
        ASSERT_EQ(0, sem.get(101, "telnet", &service));
        EXPECT_TRUE(service.xinetd);
        EXPECT_EQ(1, service.state);
        EXPECT_EQ("1000000", levelsOf(service));
        EXPECT_FALSE(service.readOnly);
        EXPECT_EQ("Remote login", service.description);
        EXPECT_EQ((std::vector<std::string>{"chkconfig --list telnet", "/etc/init.d/xinetd status"}),
                  commands(node.tools));
        // The xinetd state is kept: a second get runs only the listing.
        node.tools.starts.clear();
        // The sem object keeps the xinetd state it read, so this get starts one tool. State 0
        // follows from telnet now being off.
        node.tools.script(answer("telnet          off\n"));
        ASSERT_EQ(0, sem.get(101, "telnet", &service));
        EXPECT_EQ(0, service.state);
        EXPECT_EQ(1u, node.tools.starts.size());
        // Unlisted in the vocabulary: read-only; two entries: -2.
        node.tools.script(answer("network 0:off 1:off 2:on 3:on 4:on 5:on 6:off\n"));
        node.tools.script(answer("network is stopped\n"));
        ASSERT_EQ(0, sem.get(101, "network", &service));
        EXPECT_TRUE(service.readOnly);
        EXPECT_EQ(0, service.state);
        // The whole listing answers a query for one name with several service lines, so get
        // refuses with -2.
        node.tools.script(answer(kListing));
        EXPECT_EQ(-2, sem.get(101, "network", &service));
    }));
}

TEST(SEMLinux, StatusProbeReadsTheFirstLineThenPidAndLockFiles)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        node.addVE(0);
        // The third argument of 1 adds VE 102 as stopped, so a probe there gives -5 and runs
        // nothing.
        node.addVE(102, "", 1); // stopped
        for (const char* name : {"httpd", "lockd", "named", "sshd", "crond"}) {
            addScript(node, 101, name);
            addScript(node, 0, name);
            addScript(node, 102, name);
        }
        // lockd's lock file and the iptables names file exist inside VE 101 only. named's pid file
        // is on the node, which is where VE 0 looks.
        writeFile(node.veRoot(101) + "/var/lock/subsys/lockd", "");
        writeFile(node.veRoot(101) + "/proc/net/ip_tables_names", "filter\n");
        writeFile(krasys_paths::onNode("/var/run/named.pid"), "456\n");
        struct Case {
            const char* what;
            int veid;
            const char* name;
            const char* out; // null: nothing runs
            int status;
            int result;
            int state;
        } cases[] = {
            {"running, failing exit", 101, "httpd", "httpd (pid 5) is running...\n", kSemExit1, 0, 1},
            {"stopped", 101, "httpd", "httpd is stopped\n", 0, 0, 0},
            {"dead", 101, "httpd", "httpd dead but subsys locked\n", 0, 0, 0},
            {"unrelated, no lock", 101, "httpd", "checking\n", 0, 0, 0},
            {"unrelated, lock", 101, "lockd", "checking\n", 0, 0, 1},
            {"unrelated, lock, failing", 101, "lockd", "checking\n", kSemExit1, 0, 0},
            {"iptables", 101, "iptables", nullptr, 0, 0, 1},
            {"iptables absent", 0, "iptables", nullptr, 0, 0, 0},
            {"no script", 101, "nosuch", nullptr, 0, -8, 0},
            {"VE 0 pid file", 0, "named", "named (pid 123 456) is running...\n", 0, 0, 1},
            {"VE 0 no pid file", 0, "sshd", "sshd (pid 77) is running...\n", 0, 0, 0},
            {"VE 0 no pid", 0, "crond", "crond is running...\n", kSemExit1, 0, 1},
            {"VE not running", 102, "httpd", nullptr, 0, -5, 0},
        };
        SEMLinux sem(krasys_paths::kVEInitDir);
        // A first line saying "is running" gives 1 even when the exit code is 1, and "is stopped"
        // or "dead" gives 0. An unrelated line falls back to the lock file, which a failing exit
        // defeats. iptables is judged from ip_tables_names without running anything. On VE 0, a
        // listed pid counts only when a pid file holds it, while a running line with no pids
        // counts.
        for (const Case& c : cases) {
            node.tools.starts.clear();
            if (c.out)
                node.tools.script(answer(c.out, c.status));
            std::unique_ptr<KRAVECore> ve = veOf(c.veid);
            KRAService service = named(c.name);
            // A starting state of 7, which no case expects, proves that each probe writes the
            // state. The -8 and -5 cases must leave it at 0.
            service.state = 7;
            EXPECT_EQ(c.result, sem.getStatusInternal(*ve, service)) << c.what;
            EXPECT_EQ(c.state, service.state) << c.what;
            // A missing script gives -8, with the service name alone as the error message.
            if (c.result == -8) {
                EXPECT_STREQ(c.name, getErrorMessage()) << c.what;
            }
            // Each scripted case runs exactly one tool, the init script with "status", and runs it
            // in English.
            if (c.out) {
                ASSERT_EQ(1u, node.tools.starts.size()) << c.what;
                EXPECT_EQ("/etc/init.d/" + std::string(c.name) + " status",
                          commands(node.tools)[0])
                    << c.what;
                EXPECT_TRUE(english(node.tools.starts[0]));
            } else {
                EXPECT_TRUE(node.tools.starts.empty()) << c.what;
            }
        }
    }));
}

TEST(SEMLinux, SilentRealScriptIsEndedAfterTheFirstLineWait)
{
    // Skips when the real runner cannot be used here, because both scripts must actually run.
    std::string reason = krasystest::VEToolRunner::unavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        krasystest::VEToolRunner::prepareVETree(node.veRoot(101));
        // quiet prints nothing for 30 seconds. talker prints a running line and then exits with
        // code 3.
        addScript(node, 101, "quiet", "#!/bin/sh\nsleep 30\necho late is running\n");
        addScript(node, 101, "talker", "#!/bin/sh\necho talker is running\nexit 3\n");
        krasystest::VEToolRunner runner;
        // firstLineWait is shared by the whole process. Setting it to 1 makes the probe give up on
        // the silent quiet script, which the under-10-seconds check shows, and leaves its state at
        // 0.
        krasys_services::firstLineWait = 1;
        SEMLinux sem(krasys_paths::kVEInitDir);
        std::unique_ptr<KRAVECore> ve = veOf(101);
        time_t began = time(nullptr);
        KRAService quiet = named("quiet");
        EXPECT_EQ(0, sem.getStatusInternal(*ve, quiet));
        EXPECT_EQ(0, quiet.state);
        EXPECT_LT(time(nullptr) - began, 10);
        KRAService talker = named("talker");
        // talker's first line says it is running, so its state is 1 despite the exit code of 3.
        EXPECT_EQ(0, sem.getStatusInternal(*ve, talker));
        EXPECT_EQ(1, talker.state);
        // Restores the wait to 10 for later tests. No ASSERT comes before it, so it runs even when
        // a check fails.
        krasys_services::firstLineWait = 10;
    }));
}

namespace {

// VE 0's root is the machine's, so its scripts and lock files are fixture
// folders bound over the machine's in this process's own mount namespace.
// /var/lock usually points into /run and may lack subsys: it gets a private
// tmpfs in which subsys is made.
bool bindNodeServiceFolders(const std::string& initDir, const std::string& lockDir)
{
    char lock[PATH_MAX];
    // Making every mount private right after unshare keeps the tmpfs and the binds below from
    // spreading into the machine's namespace. realpath resolves /var/lock to the real folder,
    // which then gets the tmpfs.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !realpath("/var/lock", lock) || mount("tmpfs", lock, "tmpfs", 0, "mode=0755") != 0)
        return false;
    // subsys is made fresh in the empty tmpfs. The fixture lock folder is then bound over it, and
    // the fixture init folder over /etc/init.d. Any failure returns false, and the caller reports
    // errno.
    const std::string subsys = std::string(lock) + "/subsys";
    return mkdir(subsys.c_str(), 0755) == 0 && krasystest::bindOver(lockDir, subsys.c_str()) &&
           krasystest::bindOver(initDir, "/etc/init.d");
}

std::string nodeFoldersUnavailable()
{
    // The first unmet need gives the reason, checked in order: private mounts, then /etc/init.d,
    // then /var/lock. An empty reason means the test can run.
    std::string reason = krasystest::privateMountsUnavailable();
    if (reason.empty() && access("/etc/init.d", F_OK) != 0)
        reason = "no /etc/init.d to bind fixture scripts over";
    if (reason.empty() && access("/var/lock", F_OK) != 0)
        reason = "no /var/lock to bind a fixture lock folder over";
    return reason;
}

} // namespace

TEST(SEMLinux, NodeScriptsRunForRealOverBoundFolders)
{
    std::string reason = nodeFoldersUnavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(0);
        // Setting VE 0's root to "/" makes its paths the machine's own, which the bound folders
        // now cover.
        node.access.ves[0].root = "/";
        const std::string initDir = node.path() + "/fixture-init.d";
        const std::string lockDir = node.path() + "/fixture-subsys";
        ASSERT_EQ(0, mkdir(initDir.c_str(), 0755));
        ASSERT_EQ(0, mkdir(lockDir.c_str(), 0755));
        ASSERT_TRUE(bindNodeServiceFolders(initDir, lockDir)) << strerror(errno);
        // Pid files for named and, under the name rpcbindd, for the rpcbind case. Each file holds
        // one of the pids its script prints.
        writeFile(krasys_paths::onNode("/var/run/named.pid"), "456\n");
        writeFile(krasys_paths::onNode("/var/run/rpcbindd.pid"), "99\n");
        struct Case {
            const char* name;
            const char* body; // of the script
            bool locked;
            int state;
        } cases[] = {
            {"named", "echo 'named (pid 123 456) is running...'", false, 1},
            {"rpcbind", "echo 'rpcbind (pid 5 99) is running...'", false, 1},
            {"sshd", "echo 'sshd (pid 77) is running...'", true, 1},
            {"sshd2", "echo 'sshd2 (pid 77) is running...'", false, 0},
            {"crond", "echo 'crond is running...'; exit 1", false, 1},
            {"lockd", "echo checking", true, 1},
            {"lockd2", "echo checking; exit 1", true, 0},
            {"httpd", "echo checking", false, 0},
            {"ntpd", "echo 'ntpd is stopped'", true, 0},
            {"dead", "echo 'dead dead but subsys locked'", true, 0},
            {"quiet", "sleep 30; echo 'quiet is running'", false, 0},
        };
        // sshd counts as running only through its lock file, and sshd2, with no lock file, gives
        // 0. crond's running line without pids wins over its exit code of 1. lockd2's exit code of
        // 1 defeats its lock file. The stopped and dead lines give 0 despite their lock files.
        for (const Case& c : cases) {
            writeFile(initDir + "/" + c.name, std::string("#!/bin/sh\n") + c.body + "\n", 0755);
            if (c.locked)
                writeFile(lockDir + "/" + c.name, "");
        }
        krasystest::VEToolRunner runner;
        krasys_services::firstLineWait = 1;
        SEMLinux sem(krasys_paths::kVEInitDir);
        std::unique_ptr<KRAVECore> ve = veOf(0);
        for (const Case& c : cases) {
            runner.starts.clear();
            time_t began = time(nullptr);
            KRAService service = named(c.name);
            // Every probe must return 0 within 10 seconds, quiet included, and must start exactly
            // one tool.
            EXPECT_EQ(0, sem.getStatusInternal(*ve, service)) << c.name;
            EXPECT_EQ(c.state, service.state) << c.name;
            EXPECT_LT(time(nullptr) - began, 10) << c.name;
            ASSERT_EQ(1u, runner.starts.size()) << c.name;
            krasystest::VEExecWords words = krasystest::veexecWords(runner.starts[0]);
            // The last prefix word is the VE root, here "/". The command is the bound script
            // followed by "status".
            EXPECT_EQ("/", words.prefix.back());
            EXPECT_EQ((std::vector<std::string>{"/etc/init.d/" + std::string(c.name), "status"}),
                      words.command);
        }
        // Only the bound folder is seen: the machine's own scripts are not.
        runner.starts.clear();
        KRAService absent = named("procps");
        EXPECT_EQ(-8, sem.getStatusInternal(*ve, absent));
        EXPECT_TRUE(runner.starts.empty());
        krasys_services::firstLineWait = 10;
    }));
}

TEST(SEMLinux, ActionsProbeWithCountedPauses)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        addScript(node, 101, "httpd");
        FakeKernel kernel;
        SEMLinux sem(krasys_paths::kVEInitDir);
        // Answers come in order: the name's listing, the start command's output, then the status
        // probes. The third probe reports running, after two recorded sleeps between probes.
        const char plain[] = "httpd 0:off 1:off 2:on 3:on 4:on 5:on 6:off\n";
        // Running on the third probe.
        node.tools.script(answer(plain));
        node.tools.script(answer("Starting httpd\n"));
        node.tools.script(answer("httpd is stopped\n"));
        node.tools.script(answer("httpd is stopped\n"));
        node.tools.script(answer("httpd (pid 9) is running...\n"));
        EXPECT_EQ(0, sem.start(101, named("httpd")));
        EXPECT_EQ(2u, kernel.only(FakeKernel::kSleep).size());
        EXPECT_EQ((std::vector<std::string>{"chkconfig --list httpd", "/etc/init.d/httpd start",
                                            "/etc/init.d/httpd status", "/etc/init.d/httpd status",
                                            "/etc/init.d/httpd status"}),
                  commands(node.tools));
        // Never stopped.
        kernel.calls.clear();
        // Five probes that all report running, with four sleeps between them, end in -4. The
        // message names the service, the status sought and the action.
        node.tools.script(answer(plain));
        node.tools.script(answer(""));
        for (int probe = 0; probe < 5; ++probe)
            node.tools.script(answer("httpd (pid 9) is running...\n"));
        EXPECT_EQ(-4, sem.stop(101, named("httpd"), false));
        EXPECT_STREQ("service \"httpd\" status is not \"stopped\" after command \"stop\"",
                     getErrorMessage());
        EXPECT_EQ(4u, kernel.only(FakeKernel::kSleep).size());
        // Reload settles on the first probe; a failing script: -4; no script: -8.
        kernel.calls.clear();
        // Reload accepts the first probe even though it says stopped, so no sleep is taken.
        node.tools.script(answer(plain));
        node.tools.script(answer(""));
        node.tools.script(answer("httpd is stopped\n"));
        EXPECT_EQ(0, sem.reload(101, named("httpd")));
        node.tools.script(answer(plain));
        // A script that exits with code 1 gives -4 at once, with no probe and no sleep, as the
        // sleep check over both calls shows.
        node.tools.script(answer("no config\n", kSemExit1));
        EXPECT_EQ(-4, sem.restart(101, named("httpd")));
        EXPECT_TRUE(kernel.only(FakeKernel::kSleep).empty());
        // Only an empty listing is answered. gone has no init script, so restart gives -8 with its
        // name as the message.
        node.tools.script(answer(""));
        EXPECT_EQ(-8, sem.restart(101, named("gone")));
        EXPECT_STREQ("gone", getErrorMessage());
    }));
}

TEST(SEMLinux, XinetdServicesActThroughLevelsAndAReload)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        addScript(node, 101, "xinetd");
        KRAService telnet = named("telnet");
        telnet.xinetd = true;
        {
            // Stopped xinetd: start -9.
            SEMLinux sem(krasys_paths::kVEInitDir);
            // With the record's xinetd flag set and xinetd stopped, start gives -9, and only the
            // xinetd status probe starts.
            node.tools.script(answer("xinetd is stopped\n"));
            EXPECT_EQ(-9, sem.start(101, telnet));
            EXPECT_EQ(1u, node.tools.starts.size());
        }
        // A new sem has no kept xinetd state, so it probes xinetd once, and the restart and reload
        // after that reuse the result.
        node.tools.starts.clear();
        SEMLinux sem(krasys_paths::kVEInitDir);
        node.tools.script(answer("xinetd (pid 3) is running...\n"));
        EXPECT_EQ(0, sem.restart(101, telnet));
        EXPECT_EQ(0, sem.reload(101, telnet));
        EXPECT_EQ(1u, node.tools.starts.size()) << "the state is read once, nothing restarted";
        node.tools.starts.clear();
        // Found by the listing of the name, not by the record's flag.
        node.tools.script(answer("telnet on\n"));
        node.tools.script(answer(""));
        node.tools.script(answer(""));
        node.tools.script(answer("reloaded\n"));
        node.tools.script(answer("xinetd (pid 3) is running...\n"));
        // The record's flag is clear, so it is the listing of telnet that marks the service as
        // xinetd. Every level is then turned off and level 0, which carries an xinetd service's on
        // flag, is turned on. Finally xinetd is reloaded and probed.
        EXPECT_EQ(0, sem.start(101, named("telnet")));
        EXPECT_EQ((std::vector<std::string>{"chkconfig --list telnet",
                                            "chkconfig --level 0123456 telnet off",
                                            "chkconfig --level 0 telnet on",
                                            "/etc/init.d/xinetd reload",
                                            "/etc/init.d/xinetd status"}),
                  commands(node.tools));
    }));
}

TEST(SEMLinux, LevelVectorsOfTheThreeStyles)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        // The generic style sets levels through chkconfig --level, SEMSuse through chkconfig
        // --set, and SEMDebian through update-rc.d.
        SEMLinux generic(krasys_paths::kVEInitDir);
        SEMSuse suse;
        SEMDebian debian;
        struct Case {
            const char* what;
            SEMLinux* sem;
            const char* levels;
            std::vector<std::string> outputs;
            int failing; // the start that exits 1, or -1
            int result;
            std::vector<std::string> commands;
        } cases[] = {
            {"chkconfig", &generic, "0011010", {"", ""}, -1, 0,
             {"chkconfig --level 0123456 svc off", "chkconfig --level 235 svc on"}},
            {"chkconfig, none on", &generic, "0000000", {""}, -1, 0,
             {"chkconfig --level 0123456 svc off"}},
            {"chkconfig fails", &generic, "0011010", {"", "bad\n"}, 1, -3,
             {"chkconfig --level 0123456 svc off", "chkconfig --level 235 svc on"}},
            {"suse", &suse, "0011010", {"", ""}, -1, 0,
             {"chkconfig --set svc off", "chkconfig --set svc 235"}},
            {"suse, none on", &suse, "0000000", {""}, -1, 0, {"chkconfig --set svc off"}},
            {"suse fallback", &suse, "0011010", {"", "235: not a runlevel\n", ""}, 1, 0,
             {"chkconfig --set svc off", "chkconfig --set svc 235", "chkconfig --set svc on"}},
            {"suse fails", &suse, "0011010", {"", "bad\n"}, 1, -3,
             {"chkconfig --set svc off", "chkconfig --set svc 235"}},
            {"debian", &debian, "0011010",
             {" Removing any system startup links for /etc/init.d/svc ...\n"
              "   /etc/rc0.d/K85svc\n   /etc/rc2.d/S15svc\n   /etc/rc9.d/Sxx\n",
              ""},
             -1, 0,
             {"update-rc.d -f svc remove",
              "update-rc.d svc start 15 2 3 5 . stop 85 0 1 4 6 ."}},
            {"debian, none on", &debian, "0000000", {"", ""}, -1, 0,
             {"update-rc.d -f svc remove", "update-rc.d svc stop 20 0 1 2 3 4 5 6 ."}},
            {"debian, all on", &debian, "1111111", {"", ""}, -1, 0,
             {"update-rc.d -f svc remove", "update-rc.d svc start 20 0 1 2 3 4 5 6 ."}},
            {"debian remove fails", &debian, "0000000", {""}, 0, -1,
             {"update-rc.d -f svc remove"}},
        };
        // Each style first clears all levels, then turns on those marked '1', so "0011010" gives
        // 2, 3 and 5. With none on, only the clear runs. SUSE retries with "on" when its level
        // list is refused as not a run level. Debian takes the start and stop numbers 15 and 85
        // from the removal output, skips the rc9.d line, and uses 20 when no number is given. A
        // failed Debian removal gives -1 and runs nothing more.
        for (const Case& c : cases) {
            node.tools.starts.clear();
            for (size_t i = 0; i < c.outputs.size(); ++i)
                node.tools.script(answer(c.outputs[i], static_cast<int>(i) == c.failing ? kSemExit1 : 0));
            EXPECT_EQ(c.result, c.sem->setLevels(101, named("svc", c.levels))) << c.what;
            EXPECT_EQ(c.commands, commands(node.tools)) << c.what;
        }
    }));
}

TEST(SEMLinux, UnsafeServiceNamesRunNothing)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        node.addVE(0);
        SEMLinux sem(krasys_paths::kVEInitDir);
        SEMDebian debian;
        for (int veid : {0, 101}) {
            // The rejected names hold a slash, start with a dash or a dot, hold a space, or are
            // empty.
            for (const char* name : {"../../bin/x", "-x", "a b", ".hidden", "", "x/y"}) {
                const std::string text = "invalid service name '" + std::string(name) + "'";
                KRAService service;
                // get refuses with -2, and every action, level change and probe refuses with -8,
                // each leaving the same message. VE 0 and VE 101 are treated alike.
                EXPECT_EQ(-2, sem.get(veid, name, &service)) << name;
                EXPECT_EQ(text, getErrorMessage());
                EXPECT_EQ(-8, sem.start(veid, named(name))) << name;
                EXPECT_EQ(text, getErrorMessage());
                EXPECT_EQ(-8, sem.stop(veid, named(name), true)) << name;
                EXPECT_EQ(-8, debian.restart(veid, named(name))) << name;
                EXPECT_EQ(-8, sem.setLevels(veid, named(name))) << name;
                EXPECT_EQ(-8, debian.setLevels(veid, named(name))) << name;
                std::unique_ptr<KRAVECore> ve = veOf(veid);
                KRAService probed = named(name);
                EXPECT_EQ(-8, sem.getStatusInternal(*ve, probed)) << name;
                EXPECT_EQ(-8, debian.getStatusInternal(*ve, probed)) << name;
            }
        }
        // None of these calls started a tool. Names holding @, a dot, an underscore, a dash, a
        // plus or a colon still pass the name check.
        EXPECT_TRUE(node.tools.starts.empty());
        // Names a listing may give stay usable.
        for (const char* name : {"network", "getty@tty1", "a.b_c-d+e:f"})
            EXPECT_TRUE(krasys_services::validServiceName(name)) << name;
    }));
}

TEST(SEMLinux, FactoryMakesEachStyle)
{
    KRASystemFactory* factory = KRASystemFactory::getSystemFactory();
    std::unique_ptr<KRASEM> debian(factory->getSEM(KRASystemFactory::OSDebian));
    std::unique_ptr<KRASEM> suse(factory->getSEM(KRASystemFactory::OSSuSE));
    // A type value other than the two named ones, 7 here, gets the plain SEMLinux, which is
    // neither subclass.
    std::unique_ptr<KRASEM> other(
        factory->getSEM(static_cast<KRASystemFactory::OSDistributionType>(7)));
    EXPECT_NE(nullptr, dynamic_cast<SEMDebian*>(debian.get()));
    EXPECT_NE(nullptr, dynamic_cast<SEMSuse*>(suse.get()));
    EXPECT_NE(nullptr, dynamic_cast<SEMLinux*>(other.get()));
    EXPECT_EQ(nullptr, dynamic_cast<SEMSuse*>(other.get()));
    EXPECT_EQ(nullptr, dynamic_cast<SEMDebian*>(other.get()));
    // The plain style answers setStartupType with -1. The Debian style answers get with -1 and
    // getList with -2, here with null outputs.
    EXPECT_EQ(-1, other->setStartupType(0, "x", "auto"));
    EXPECT_EQ(-1, debian->get(0, "x", nullptr));
    EXPECT_EQ(-2, debian->getList(0, nullptr, true, true, true, true));
}

TEST(SEMDebian, ReadsLevelsFromADryRunAndStatesFromPidFiles)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        addScript(node, 101, "svc");
        SEMDebian sem;
        std::unique_ptr<KRAVECore> ve = veOf(101);
        // A dry-run removal listing. K links mark a level off and S links mark it on, whatever the
        // indent. The rc8.d and rcS.d links are not among levels 0 to 6 and are ignored.
        node.tools.script(answer(" Removing any system startup links for /etc/init.d/svc ...\n"
                                 "   /etc/rc0.d/K20svc\n"
                                 "   /etc/rc2.d/S20svc\n"
                                 "\t/etc/rc3.d/S20svc\n"
                                 "   /etc/rc8.d/S20svc\n"
                                 "   /etc/rcS.d/S20svc\n"));
        // Starting with all levels on and a state of 1 shows that getLevels rewrites every level
        // and clears both the state and the xinetd flag.
        KRAService service = named("svc", "1111111");
        service.state = 1;
        ASSERT_EQ(0, sem.getLevels(*ve, service));
        EXPECT_EQ("0011000", levelsOf(service));
        EXPECT_EQ(0, service.state);
        EXPECT_FALSE(service.xinetd);
        EXPECT_EQ(std::vector<std::string>{"update-rc.d -f -n svc remove"}, commands(node.tools));
        // A dry run that exits with code 1 gives -1.
        node.tools.script(answer("", kSemExit1));
        EXPECT_EQ(-1, sem.getLevels(*ve, service));
        // The listing is the init-script directory's names, flags clear.
        node.tools.starts.clear();
        // Each line of the ls answer becomes an entry, README included, with all levels off. An ls
        // that exits with code 1 gives -1.
        node.tools.script(answer("README\nsvc\n"));
        std::vector<KRAService> list;
        ASSERT_EQ(0, sem.getListInternal(*ve, list));
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ("svc", list[1].name);
        EXPECT_EQ("0000000", levelsOf(list[1]));
        EXPECT_EQ(std::vector<std::string>{"/bin/ls /etc/init.d/"}, commands(node.tools));
        node.tools.script(answer("", kSemExit1));
        EXPECT_EQ(-1, sem.getListInternal(*ve, list));

        // States: no pid file, a live child, a reaped one, a text that is no pid.
        pid_t live = fork();
        if (live == 0) {
            pause();
            _exit(0);
        }
        pid_t reaped = fork();
        if (reaped == 0)
            _exit(0);
        waitpid(reaped, nullptr, 0);
        // A live pid gives state 1 and the reaped pid gives 0. No file, a 0, a negative number or
        // text longer than 15 bytes gives -1. The reaped text has no newline and is still read as
        // a pid.
        const std::string pidFile = node.veRoot(101) + "/var/run/svc.pid";
        struct Case {
            const char* what;
            std::string text; // empty: no file
            int state;
        } cases[] = {
            {"no pid file", "", -1},
            {"live", std::to_string(live) + "\n", 1},
            {"reaped", std::to_string(reaped), 0},
            {"zero", "0\n", -1},
            {"negative", "-1\n", -1},
            {"beyond 15 bytes", "               " + std::to_string(live), -1},
        };
        for (const Case& c : cases) {
            // The pid file is removed before each case so that an earlier case's file cannot carry
            // over.
            unlink(pidFile.c_str());
            if (!c.text.empty())
                writeFile(pidFile, c.text);
            KRAService probed = named("svc");
            EXPECT_EQ(0, sem.getStatusInternal(*ve, probed)) << c.what;
            EXPECT_EQ(c.state, probed.state) << c.what;
        }
        kill(live, SIGKILL);
        waitpid(live, nullptr, 0);
        // The action runs the script only.
        node.tools.starts.clear();
        // The dry run answers first and the start script second. No status probe follows, unlike
        // in the generic style.
        node.tools.script(answer(""));
        node.tools.script(answer("Starting svc\n"));
        EXPECT_EQ(0, sem.start(101, named("svc")));
        EXPECT_EQ((std::vector<std::string>{"update-rc.d -f -n svc remove", "/etc/init.d/svc start"}),
                  commands(node.tools));
        // A stop script that exits with code 1 gives -4.
        node.tools.script(answer(""));
        node.tools.script(answer("failed\n", kSemExit1));
        EXPECT_EQ(-4, sem.stop(101, named("svc"), false));
    }));
}

TEST(SEMSuse, ReadsTheWholeStatusForRunning)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](SysRoot& node) {
        node.addVE(101);
        // The SUSE style looks for its scripts under /etc/rc.d.
        addScript(node, 101, "sshd", "#!/bin/sh\n", "/etc/rc.d/");
        SEMSuse sem;
        std::unique_ptr<KRAVECore> ve = veOf(101);
        struct Case {
            const char* what;
            const char* out;
            int status;
            int state;
        } cases[] = {
            {"running late", "Checking for service sshd\n\nrunning\n", 0, 1},
            {"running, failing exit", "sshd running\n", kSemExit1, 0},
            {"unused", "Checking for service sshd: unused\n", 3 << 8, 0},
        };
        // A "running" word on any line, not only the first, gives 1 when the exit code is 0. A
        // non-zero exit, 1 or 3 here, gives 0.
        for (const Case& c : cases) {
            node.tools.starts.clear();
            node.tools.script(answer(c.out, c.status));
            KRAService service = named("sshd");
            EXPECT_EQ(0, sem.getStatusInternal(*ve, service)) << c.what;
            EXPECT_EQ(c.state, service.state) << c.what;
            EXPECT_EQ(std::vector<std::string>{"/etc/rc.d/sshd status"}, commands(node.tools));
            EXPECT_TRUE(english(node.tools.starts[0]));
        }
        // VE 101 has no httpd script, so the probe gives -8 with the name as the message.
        KRAService missing = named("httpd");
        EXPECT_EQ(-8, sem.getStatusInternal(*ve, missing));
        EXPECT_STREQ("httpd", getErrorMessage());
        // VE 102 is added stopped but has its script, so the -5 comes from the VE's state and not
        // from a missing script.
        node.addVE(102, "", 1);
        addScript(node, 102, "sshd", "#!/bin/sh\n", "/etc/rc.d/");
        std::unique_ptr<KRAVECore> stopped = veOf(102);
        KRAService service = named("sshd");
        EXPECT_EQ(-5, sem.getStatusInternal(*stopped, service));
    }));
}
