// The example daemon's set-up. Without its director, in this process: the
// local implementations on a platform root with the node's direct access
// selected as the default one, which reads a VE's configuration file there;
// without the node vocabulary the selection is refused and the set-up stops.
// As a program: one daemon per root, and what its command line tells.
#include "e2e/AgentFixture.h"
#include "examples/agentd/AgentRoot.h"

#include "common/AgentPaths.h"
#include "common/ProcessIdentity.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kratest::inodeOf;
using kratest::linesOf;
using kratest_e2e::Agent;
using kratest_e2e::AgentOptions;
using kratest_e2e::Client;
using kratest_e2e::kPlugOp;
using kratest_e2e::ProgramRun;
using kratest_e2e::request;
using kratest_e2e::sleepingChild;

namespace {

namespace fs = std::filesystem;

// The agent below root with the daemon's samples, and the platform root
// there: the ground of the daemon's first two phases.
void prepareAgentAt(const std::string& root)
{
    setenv("KRA_TMPDIR", root.c_str(), 1);
    static char title[] = "kra_e2e_setup";
    set_original_argv0(title);
    ASSERT_TRUE(kraagentd_root::prepareAgentDirectories(KRA_AGENTD_SAMPLES));
    ASSERT_TRUE(kraagentd_root::preparePlatformRoot(root));
}

TEST(AgentSetUp, TheDirectAccessIsTheDefaultAndReadsAVEConfiguration)
{
    kratest::TempDir root;
    EXPECT_IN_CHILD({
        ASSERT_NO_FATAL_FAILURE(prepareAgentAt(root.path()));
        ASSERT_TRUE(kratest::writeFile(root.file("etc/sysconfig/kr-scripts/101.conf"),
                                       "HOSTNAME=\"ve101.setup\"\n"));
        ASSERT_TRUE(kraagentd_root::startLocalImplementations());
        ASSERT_NE(veaccess, nullptr);
        EXPECT_EQ(veaccess, static_cast<KRAVEAccess*>(KRAVEAccess::direct()));
        std::unique_ptr<KRAVECore> ve(veaccess->getVE(101));
        ASSERT_NE(ve, nullptr);
        EXPECT_STREQ(ve->getHostname(), "ve101.setup");
    });
}

TEST(AgentSetUp, WithoutTheNodeVocabularyTheSelectionIsRefused)
{
    kratest::TempDir root;
    EXPECT_IN_CHILD({
        ASSERT_NO_FATAL_FAILURE(prepareAgentAt(root.path()));
        ASSERT_EQ(0, unlink(getAgentEtcPath("kragent.voc.linux")));
        EXPECT_FALSE(kraagentd_root::startLocalImplementations());
        EXPECT_EQ(veaccess, nullptr);
    });
}

// ---- one daemon per root

// A daemon on root, which another daemon has laid out.
AgentOptions onRoot(const std::string& root)
{
    AgentOptions options;
    options.root = root;
    return options;
}

KRAMessage* updateVE101()
{
    return request("ve_cache", "ve_cache/update_ve/ve_list{veid=101}");
}

// A second start is refused before it touches the root: the first keeps
// its socket, its cache file and its pid file, and answers on.
TEST(AgentSetUp, ASecondDaemonOnAServedRootIsRefusedAndTheFirstServesOn)
{
    Agent first;
    ASSERT_TRUE(first.ready()) << first.log();
    {
        Client client(first);
        ASSERT_EQ("data{ve_cache{ok}}", client.call(updateVE101()));
    }
    const std::string socket = first.varPath("kracon.sock");
    const std::string cache = first.varPath("vecache");
    const std::string pidFile = first.root() + "/" + kraagentd_root::kLockName;
    const ino_t socketBefore = inodeOf(socket), cacheBefore = inodeOf(cache);
    EXPECT_EQ(std::to_string(first.pid()) + "\n", kratest::readFile(pidFile));
    {
        Agent second(onRoot(first.root()));
        EXPECT_FALSE(second.ready());
        EXPECT_EQ(1, second.awaitExit(5000));
        EXPECT_EQ("kra_agentd: " + first.root() + " is served by pid " +
                      std::to_string(first.pid()) + "\n",
                  second.log());
    }
    EXPECT_EQ(socketBefore, inodeOf(socket));
    EXPECT_EQ(cacheBefore, inodeOf(cache));
    EXPECT_EQ(std::to_string(first.pid()) + "\n", kratest::readFile(pidFile));
    Client client(first);
    EXPECT_EQ("data{system{ok}}", client.call(request("", "ping")));
    EXPECT_EQ("data{ve_cache{ok}}", client.call(updateVE101()));
    EXPECT_EQ("", first.cleanEnd(first.stop(SIGTERM, 5000)));
}

// A daemon killed outright leaves its lock file behind, but no lock: the
// next start on the root serves it, even while an operator process of the
// killed one, forked with all its descriptors, sleeps on.
TEST(AgentSetUp, TheRootOfAKilledDaemonServesTheNextStart)
{
    Agent first;
    ASSERT_TRUE(first.ready()) << first.log();
    Client sleeper(first);
    auto* answers = new kracall::Inbox();
    ASSERT_NE("", sleeper.post(request(kPlugOp, std::string(kPlugOp) + "/sleep=30"), answers));
    const pid_t orphan = sleepingChild(first);
    ASSERT_GT(orphan, 0);
    EXPECT_EQ(-1, first.stop(SIGKILL, 5000)); // ended by the signal
    Agent next(onRoot(first.root()));
    EXPECT_TRUE(next.ready()) << next.log();
    Client client(next);
    EXPECT_EQ("data{system{ok}}", client.call(request("", "ping")));
    EXPECT_EQ("", next.cleanEnd(next.stop(SIGTERM, 5000)));
    kill(orphan, SIGKILL);
    answers->destroy();
}

// Started with standard descriptors closed, the daemon puts /dev/null in
// their place before it opens anything: its pid file holds its pid, none
// of its own descriptors gets its output, and it serves and stops as ever.
TEST(AgentSetUp, StartedWithClosedStandardDescriptorsItKeepsItsFilesToItself)
{
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1, 2}, {0, 1, 2}}) {
        SCOPED_TRACE(closed.size() == 2 ? ">&- 2>&-" : "<&- >&- 2>&-");
        AgentOptions options;
        options.closed = closed;
        Agent agent(options);
        ASSERT_TRUE(agent.ready());
        const std::string fds = "/proc/" + std::to_string(agent.pid()) + "/fd/";
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code error;
            EXPECT_EQ("/dev/null", fs::read_symlink(fds + std::to_string(fd), error).string())
                << fd;
        }
        Client client(agent);
        EXPECT_EQ("data{system{ok}}", client.call(request("", "ping")));
        EXPECT_EQ(std::to_string(agent.pid()) + "\n",
                  kratest::readFile(agent.root() + "/" + kraagentd_root::kLockName));
        EXPECT_EQ(0, agent.stop(SIGTERM, 5000));
    }
}

// ---- what a user is told

// kra_agentd with args, on a root of its own (for a run that would start).
ProgramRun agentd(const std::vector<std::string>& args)
{
    kratest::TempDir root;
    std::vector<std::string> argv = {KRA_AGENTD};
    argv.insert(argv.end(), args.begin(), args.end());
    return kratest_e2e::runProgram(argv, root.path(), 20000);
}

// The usage's lines that begin with an option's name, one per option.
int optionLines(const std::string& usage)
{
    int count = 0;
    for (const char* option : {"--root DIR ", "--id NAME ", "--debug N ", "--max-queue BYTES ",
                               "--named-pipe ", "--service-link ", "--sys-root DIR ", "--help "})
        for (const std::string& line : linesOf(usage))
            count += line.rfind(std::string("  ") + option, 0) == 0;
    return count;
}

TEST(AgentSetUp, HelpIsTheUsageWithALinePerOption)
{
    const ProgramRun run = agentd({"--help"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(8, optionLines(run.out)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("2 +warnings")) << run.out;
}

TEST(AgentSetUp, ABadCommandLineNamesWhatIsWrongThenTheUsage)
{
    struct Row {
        std::vector<std::string> args;
        std::string first; // the first line of standard error
    };
    const Row rows[] = {
        {{"--bogus"}, "kra_agentd: unknown option '--bogus'"},
        {{"stray"}, "kra_agentd: unknown option 'stray'"},
        {{"--named-pipe", "--root"}, "kra_agentd: --root needs a value"},
        {{"--debug", "x"}, "kra_agentd: bad value 'x' for --debug"},
        {{"--debug", "10"}, "kra_agentd: bad value '10' for --debug"},
        {{"--max-queue", "-1"}, "kra_agentd: bad value '-1' for --max-queue"},
        {{"--root", ""}, "kra_agentd: bad value '' for --root"},
    };
    for (const Row& row : rows) {
        const ProgramRun run = agentd(row.args);
        EXPECT_EQ(2, run.status) << row.first;
        const std::vector<std::string> lines = linesOf(run.err);
        EXPECT_EQ(row.first, lines.empty() ? "" : lines.front()) << run.err;
        EXPECT_EQ(8, optionLines(run.err)) << run.err;
        EXPECT_EQ("", run.out);
    }
}

// A root whose socket path would not fit a socket address is refused in one
// line before anything of it is made; the longest root that fits serves.
TEST(AgentSetUp, ARootTooLongForItsSocketIsRefusedUntouched)
{
    constexpr size_t kLimit = 106; // a listener's longest socket path
    kratest::TempDir parent(kratest::TempDir::kPlainPath); // room for roots of 80 characters
    // A root of length characters below parent.
    const auto rootOf = [&](size_t length) {
        const std::string folder = parent.path() + "/";
        return folder + std::string(length - folder.size(), 'r');
    };
    struct Row {
        size_t length;
        std::vector<std::string> args;
        const char* socket;
    };
    const Row rows[] = {
        {82, {}, "/var/kragent//kracon.sock"},
        {80, {"--named-pipe"}, "/var/kragent//kranpipe.sock"},
    };
    for (const Row& row : rows) {
        const std::string root = rootOf(row.length);
        std::vector<std::string> args = {"--root", root};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ProgramRun run = agentd(args);
        EXPECT_EQ(1, run.status) << run.err;
        const std::string path = root + row.socket;
        EXPECT_EQ(
            "kra_agentd: the socket path " + path + " is too long: " + std::to_string(path.size()) +
                " characters, a socket address takes " + std::to_string(kLimit) +
                "; a root of at most " + std::to_string(row.length - 1) + " characters fits\n",
            run.err);
        EXPECT_EQ(kLimit + 1, path.size());
        EXPECT_FALSE(fs::exists(root)) << root;
    }
    const std::string longest = rootOf(81);
    ASSERT_TRUE(fs::create_directory(longest));
    Agent agent(onRoot(longest));
    EXPECT_TRUE(agent.ready()) << agent.log();
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}

// The Service VE's configuration below the platform root: its root veRoot
// and an address.
void writeServiceVE(const std::string& root, const std::string& veRoot)
{
    fs::create_directories(root + "/etc/sysconfig/kr-scripts");
    ASSERT_TRUE(kratest::writeFile(root + "/etc/sysconfig/kr-scripts/1.conf",
                                   "VE_ROOT=\"" + veRoot + "\"\nIP_ADDRESS=\"10.0.0.1\"\n"));
}

// --service-link without the Service VE on the platform root says what is
// missing and where the VE access looked, before the director would end the
// process with a bare "Cannot listen"; so does one whose VE lacks the folder
// the link's socket folder is made in. A temporary root the daemon made for
// that start goes again. With the VE in place the link listens.
TEST(AgentSetUp, AServiceLinkWithoutTheServiceVESaysWhatIsMissing)
{
    struct Row {
        std::string conf; // VE 1's configuration file; "": none
        std::string missing;
    };
    const Row rows[] = {
        {"", "there is no such file"},
        {"IP_ADDRESS=\"10.0.0.1\"\n", "it has no VE_ROOT"},
        {"VE_ROOT=\"/vz/root/1\"\n", "it has no IP_ADDRESS"},
    };
    for (const Row& row : rows) {
        kratest::TempDir root(kratest::TempDir::kPlainPath); // the socket path holds it
        const std::string conf = root.path() + "/etc/sysconfig/kr-scripts/1.conf";
        if (!row.conf.empty()) {
            fs::create_directories(fs::path(conf).parent_path());
            ASSERT_TRUE(kratest::writeFile(conf, row.conf));
        }
        const ProgramRun run =
            kratest_e2e::runProgram({KRA_AGENTD, "--service-link"}, root.path(), 20000);
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_EQ("kra_agentd: --service-link needs the Service VE, VE 1, with VE_ROOT and "
                  "IP_ADDRESS in " +
                      conf + ", but " + row.missing +
                      "; without --service-link the daemon runs on its own\n",
                  run.err);
    }
    {
        // The file complete, but the link makes var/kragent below the VE's
        // root without its parents, and var is not there.
        kratest::TempDir root(kratest::TempDir::kPlainPath); // the socket path holds it
        const std::string veRoot = root.path() + "/ve1";
        fs::create_directories(veRoot + root.path());
        ASSERT_NO_FATAL_FAILURE(writeServiceVE(root.path(), veRoot));
        const ProgramRun run =
            kratest_e2e::runProgram({KRA_AGENTD, "--service-link"}, root.path(), 20000);
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_EQ("kra_agentd: --service-link needs the folder " + veRoot + root.path() +
                      "/var below VE 1's VE_ROOT, where the link makes kragent, but there is no "
                      "such folder; without --service-link the daemon runs on its own\n",
                  run.err);
    }
    // No root named: the daemon's own temporary root, told and then removed.
    kratest::TempDir output;
    const ProgramRun run = kratest_e2e::runProgram(
        {"/usr/bin/env", "KRA_TMPDIR=", KRA_AGENTD, "--service-link"}, output.path(), 20000);
    EXPECT_EQ(1, run.status) << run.err;
    const std::string told = "kra_agentd: root ";
    ASSERT_EQ(0u, run.out.rfind(told, 0)) << run.out;
    const std::string made = run.out.substr(told.size(), run.out.find('\n') - told.size());
    EXPECT_EQ(0u, made.rfind("/tmp/kra_agentd.", 0)) << made;
    EXPECT_FALSE(fs::exists(made)) << made;
    EXPECT_NE(std::string::npos, run.err.find("but there is no such file")) << run.err;

    std::string veRoot;
    AgentOptions options;
    options.plugins = false;
    options.args = {"--service-link"};
    options.prepare = [&](const std::string& root) {
        veRoot = root + "/ve1";
        // The service director's socket folder, var/kragent below the agent
        // root as the VE sees it, is made by the link; its parents are the VE's.
        fs::create_directories(veRoot + root + "/var");
        writeServiceVE(root, veRoot);
    };
    Agent linked(options);
    EXPECT_TRUE(linked.ready()) << linked.log();
    EXPECT_TRUE(fs::exists(veRoot + linked.root() + "/var/kragent/kragent.sock")) << linked.log();
    EXPECT_EQ("", linked.cleanEnd(linked.stop(SIGTERM, 5000)));
}

// ---- what the daemon tells at its default level

// The daemon of options at its default log level; its log once it listens,
// or "" when it did not start.
std::string defaultLog(AgentOptions options)
{
    options.debug = -1;
    Agent agent(options);
    EXPECT_TRUE(agent.ready()) << agent.log();
    const std::string log = agent.ready() ? agent.log() : "";
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
    return log;
}

// The lines of log that hold word.
std::vector<std::string> linesWith(const std::string& log, const std::string& word)
{
    std::vector<std::string> found;
    for (const std::string& line : linesOf(log))
        if (line.find(word) != std::string::npos)
            found.push_back(line);
    return found;
}

// A kragent.conf the director cannot use gets one line: its path and why.
TEST(AgentSetUp, AnUnusableConfigurationFileIsToldInOneLine)
{
    const std::string conf = "/etc/sysconfig/kragent/kragent.conf";
    struct Row {
        std::function<bool(const std::string& path)> make;
        std::string line; // with %s for the path
    };
    const Row rows[] = {
        {[](const std::string& path) {
             return fs::remove(path) && fs::create_directory(path); // unreadable, even by root
         },
         "(error) Can't read configuration file '%s' : Is a directory"},
        {[](const std::string& path) { return kratest::writeFile(path, "director { pool 4 }\n"); },
         "(error) Can't read configuration file '%s' : not a message in the agent's XML text "
         "form"},
        {[](const std::string& path) {
             return kratest::writeFile(path, "<packet><dta><director/></dta></packet>\n");
         },
         "(warning) Configuration file '%s' has no data section: every setting takes its "
         "default"},
    };
    for (const Row& row : rows) {
        std::string path;
        AgentOptions options;
        options.plugins = false;
        options.prepare = [&](const std::string& root) {
            path = root + conf;
            ASSERT_TRUE(row.make(path));
        };
        const std::string log = defaultLog(options);
        std::string expected = row.line;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(std::vector<std::string>{expected}, linesWith(log, "kragent.conf")) << log;
    }
}

// Each .so the loader passes over, and a linked folder, get a line; the
// test plug-ins, where the loader looks, load without one.
TEST(AgentSetUp, APluginLibraryWhereTheLoaderDoesNotLookIsToldInOneLine)
{
    std::string plugins;
    AgentOptions options;
    options.prepare = [&](const std::string& root) {
        plugins = root + "/var/kragent/plugins/";
        fs::create_directories(plugins + "p/old");
        fs::create_directories(root + "/mine");
        ASSERT_TRUE(kratest::writeFile(plugins + "top.so", ""));
        ASSERT_TRUE(kratest::writeFile(plugins + "p/old/deep.so", ""));
        ASSERT_TRUE(kratest::writeFile(root + "/mine/mine.so", ""));
        fs::create_directory_symlink(root + "/mine", plugins + "mine");
    };
    const std::string log = defaultLog(options);
    EXPECT_NE(std::string::npos, log.find("p plugin successfully loaded")) << log;
    std::vector<std::string> warned = linesWith(log, "(warning)");
    std::sort(warned.begin(), warned.end());
    const std::string notLoaded =
        " is not loaded: the plug-in loader takes plugins/<folder>/<name>.so with <name>.conf "
        "beside it";
    EXPECT_EQ((std::vector<std::string>{
                  "(warning) " + plugins + "mine is a symbolic link: the plug-in loader follows "
                                           "none, nothing behind it is loaded",
                  "(warning) " + plugins + "p/old/deep.so" + notLoaded,
                  "(warning) " + plugins + "top.so" + notLoaded,
              }),
              warned)
        << log;
}

} // namespace
