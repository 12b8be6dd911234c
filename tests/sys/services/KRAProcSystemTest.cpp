// Processes of the node and of a VE over a scripted lister: the columns and
// order of the listing, the node's one-second cache, signals that reach only
// the VE's own processes and the VE field of a stat line.
#include "support/FakeClock.h"
#include "support/HostLocale.h"
#include "sys/support/PackageToolSupport.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "lib/clients-monitor/KRAProcessRecords.h"
#include "sys/registration/KRASystemFactory.h"
#include "sys/services/KRAProcSystem.h"
#include "sys/services/ServiceCodes.h"
#include "sys/services/internal/ProcLines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using krasystest::answer;
using krasystest::startedVectors;

namespace {

// The processes' ids and the value of one column, in order.
std::string shown(const KRAProcessInfo& info, const std::string& column)
{
    // Builds "pid=value " for each process in list order, with "-" for a missing column. For
    // example the node listing gives "1=0 7=101 8=101 " for veid.
    std::string text;
    for (const KRAProcess& process : info.processes) {
        auto value = process.params.find(column);
        text += std::to_string(process.pid) + "=" +
                (value == process.params.end() ? "-" : value->second) + " ";
    }
    return text;
}

const char kNodeListing[] = "  1 0 root 20 0 100 Ss 0.0 0.1 00:00:01 /sbin/init\n"
                            "  7 101 www 20 0 300 S 10.0 1.0 00:01:00 httpd -k start\n"
                            "  9 0 root 20 0 50 R 9.5 0.1 00:00:00 /bin/krps xawh -eo x\n"
                            "  8 101 adm 20 0 200 S 2.5 0.5 00:00:02 cron\n";

// The node listing's cache reads the fake clock, which only the tests move
// (and never back, so no test finds the listing another one cached fresh).
struct ClockFixture : ::testing::Test {
    kratest::FakeClock clock;
};

using ProcSystem = ClockFixture;

} // namespace

TEST_F(ProcSystem, ListsTheNodeOnceASecond)
{
    kratest::ScriptedChildRunner tools;
    tools.strict = true;
    tools.script(answer(kNodeListing));
    KRAProcSystem proc;
    // Moves the clock well past zero so no listing cached earlier can still count as fresh.
    clock.advance(10);
    KRAProcessInfo first, second;
    ASSERT_EQ(0, proc.ps_info(&first, 0, "", -1, false));
    // Within the same second the second call is answered from the cache, so only one start is
    // recorded below.
    ASSERT_EQ(0, proc.ps_info(&second, 0, "", -1, false));
    // The node form asks for the veid column. The command comes last so it can keep its blanks.
    EXPECT_EQ(std::vector<std::string>{"krps xawh -eo "
                                       "pid,veid,user,pri,ni,rss,stat,%cpu,%mem,time,command"},
              startedVectors(tools));
    EXPECT_EQ("1=0 7=101 8=101 ", shown(first, "veid"));
    EXPECT_EQ(shown(first, "command"), shown(second, "command"));
    // processes[1] is pid 7. Its command keeps the blanks between its words.
    EXPECT_EQ("httpd -k start", first.processes[1].params.at("command"));
    // Ten params: every listed column except pid, which goes into the pid field.
    EXPECT_EQ(10u, first.processes[0].params.size());

    // One second later the cache is stale, so the tool runs a second time.
    clock.advance(1); // the next second lists again
    tools.script(answer(kNodeListing));
    KRAProcessInfo third;
    ASSERT_EQ(0, proc.ps_info(&third, 0, "", -1, false));
    EXPECT_EQ(2u, tools.starts.size());
}

// A VE is listed through "krps -E <veid>" with vpid and without a veid column, and with no cache:
// both calls run the tool.
TEST_F(ProcSystem, ListsAVEEveryTimeWithoutVEColumn)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](krasystest::SysRoot& node) {
        node.addVE(101);
        const char listing[] = "1 root 20 0 10 Ss 0.0 0.1 0:01 init [3]\n"
                               "5 www 20 0 10 S 1.0 0.1 0:01 /bin/ps xawh\n";
        node.tools.script(answer(listing));
        node.tools.script(answer(listing));
        KRAProcSystem proc;
        KRAProcessInfo info;
        // Sorting by veid with limit 1 leaves the order as listed, because a VE's listing has no
        // veid column.
        ASSERT_EQ(0, proc.ps_info(&info, 101, "veid", 1, false));
        ASSERT_EQ(0, proc.ps_info(&info, 101, "command", -1, false));
        EXPECT_EQ((std::vector<std::string>{
                      "krps -E 101 xawh -eo vpid,user,pri,ni,rss,stat,%cpu,%mem,time,command",
                      "krps -E 101 xawh -eo vpid,user,pri,ni,rss,stat,%cpu,%mem,time,command"}),
                  startedVectors(node.tools));
        // The second call adds to the same info, so pid 1 appears twice. The lister's own line,
        // pid 5, is not kept either time.
        EXPECT_EQ("1=- 1=- ", shown(info, "veid"));
        EXPECT_EQ("init [3]", info.processes[0].params.at("command"));

        KRAProcessInfo none;
        // VE 202 was never added: -1, with the error text set.
        EXPECT_EQ(-1, proc.ps_info(&none, 202, "", -1, false));
        EXPECT_STREQ("invalid veid", getErrorMessage());
    }));
}

TEST_F(ProcSystem, StopsAtALineThatDoesNotScanOrAFailingLister)
{
    kratest::ScriptedChildRunner tools;
    tools.strict = true;
    clock.advance(10);
    // The second line stops after rss, so it cannot be split into all eleven columns. Listing
    // stops there with -1, keeping the one full line before it.
    tools.script(answer("1 0 root 20 0 100 Ss 0.0 0.1 00:00:01 init\n2 0 root 20 0 100\n"));
    // Exit code 1 (wait status 256). The clock moves on ten seconds first so the tool must run,
    // and its failure gives -1.
    tools.script(answer(kNodeListing, 1 << 8));
    KRAProcSystem proc;
    KRAProcessInfo info;
    EXPECT_EQ(-1, proc.ps_info(&info, 0, "", -1, false));
    EXPECT_EQ(1u, info.processes.size());
    clock.advance(10);
    EXPECT_EQ(-1, proc.ps_info(&info, 0, "", -1, false));
}

TEST(ProcSystemSort, OrdersTheTopEntriesByColumn)
{
    KRAProcessInfo listed;
    std::vector<std::string> lines = {
        "3 0 bob 20 0 1 S 9.5 0 0:00 zsh",  "1 0 Al 20 0 1 S 10.0 0 0:00 bash",
        "2 0 al 20 0 1 S 0.5 0 0:00 cron",  "5 0 bod 20 0 1 S 2.0 0 0:00 init",
        "4 0 zed 20 0 1 S 30 0 0:00 apache",
    };
    // true selects the node form with a veid column. Every line below parses, so all five
    // processes are kept.
    ASSERT_EQ(0, KRAProcSystem::parseListing(lines, true, &listed));
    // limit tells how many entries at the top are put in order. ordered is how many leading ids
    // the case checks.
    struct Case {
        const char* key;
        int limit;
        bool descending;
        bool node;
        const char* topIds; // the first entries' ids; "" for the listed order
        size_t ordered;
    } cases[] = {
        {"%cpu", 3, true, true, "4 1 3", 3}, // 10.0 above 9.5: numbers
        {"%cpu", 2, false, true, "2 5", 2},
        {"user", -1, false, true, "1 2 3 5 4", 5}, // bytes: "Al" < "al" < "bob" < "bod"
        {"pid", -7, true, true, "5 4 3 2 1", 5},   // below -1: all
        {"pid", 99, false, true, "1 2 3 4 5", 5},
        {"command", -1, false, false, "4 1 2 5 3", 5},
        {"veid", 1, false, false, "3 1 2 5 4", 5}, // no VE column: as listed
        {"nosuch", 1, false, true, "3 1 2 5 4", 5},
        {"", 1, false, true, "3 1 2 5 4", 5},
    };
    for (const Case& c : cases) {
        KRAProcessInfo info = listed;
        KRAProcSystem().sortPsList(&info, c.key, c.limit, c.descending, c.node);
        std::string ids;
        for (size_t i = 0; i < c.ordered; ++i)
            ids += (i ? " " : "") + std::to_string(info.processes[i].pid);
        EXPECT_EQ(c.topIds, ids) << c.key << " " << c.limit;
        // The limit only bounds the ordering; no entry is ever dropped.
        EXPECT_EQ(5u, info.processes.size()) << c.key;
    }
}

// The lister writes its figures with a point whatever locale the program
// took: values that differ only after it still sort by it.
class ProcSystemSortInAnyLocale : public testing::TestWithParam<kratest::HostLocaleBy> {};

// Fractions written with a point must sort by their digits after it, whatever the host locale.
TEST_P(ProcSystemSortInAnyLocale, NumericColumnsCompareTheirFractions)
{
    const std::vector<std::string> lines = {
        "1 0 a 20 0 1 S 0.3 0.7 0:00 a", "2 0 b 20 0 1 S 0.9 0.2 0:00 b",
        "3 0 c 20 0 1 S 0.1 0.5 0:00 c", "4 0 d 20 0 1 S 0.7 0.9 0:00 d",
        "5 0 e 20 0 1 S 0.5 0.1 0:00 e", "6 0 f 20 0 1 S 0.6 0.4 0:00 f",
    };
    KRAProcessInfo listed;
    // Parsed before the locale is switched. Only sortPsList runs under it.
    ASSERT_EQ(0, KRAProcSystem::parseListing(lines, true, &listed));
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    const struct {
        const char* key;
        bool descending;
        const char* ids;
    } cases[] = {
        {"%cpu", false, "3 1 5 6 4 2"},
        {"%cpu", true, "2 4 6 5 1 3"},
        {"%mem", true, "4 1 3 6 2 5"},
    };
    for (const auto& c : cases) {
        KRAProcessInfo info = listed;
        KRAProcSystem().sortPsList(&info, c.key, -1, c.descending, true);
        std::string ids;
        for (const KRAProcess& process : info.processes)
            ids += (ids.empty() ? "" : " ") + std::to_string(process.pid);
        EXPECT_EQ(c.ids, ids) << c.key << (c.descending ? " descending" : "");
    }
}

// One run per entry of kHostLocales, named by hostLocaleName.
INSTANTIATE_TEST_SUITE_P(Host, ProcSystemSortInAnyLocale, kratest::kHostLocales,
                         kratest::hostLocaleName);

TEST(ProcSystemLines, ReadsItemsOfAnyLengthAndTheStatVEField)
{
    std::vector<std::string> items;
    std::string longWord(400, 'u');
    std::string longCommand(600, 'c');
    // The line splits into three items. Leading blanks and a blank-then-tab separator are skipped,
    // and the last item takes the rest of the line, inner blanks included.
    ASSERT_TRUE(krasys_services::splitPsLine(" 1 " + longWord + " \t" + longCommand + " x", 3,
                                             items));
    EXPECT_EQ(longWord, items[1]);
    EXPECT_EQ(longCommand + " x", items[2]);
    // A trailing blank does not make an empty third item, so two items fail the request for three.
    EXPECT_FALSE(krasys_services::splitPsLine("1 2 ", 3, items));
    EXPECT_FALSE(krasys_services::splitPsLine("", 1, items));

    std::string fields;
    // Fields 3 to 39 follow the closing parenthesis, so the 101 appended after them is field 40.
    for (int field = 3; field <= 39; ++field)
        fields += " " + std::to_string(field);
    int veid = 0;
    // The name "(a b) c)" holds blanks and a ")", so the fields are counted from its last ")".
    ASSERT_TRUE(krasys_services::readStatVEField("12 (a b) c)" + fields + " 101 41", veid));
    EXPECT_EQ(101, veid);
    // Without a 40th field there is no VE to read.
    EXPECT_FALSE(krasys_services::readStatVEField("12 (a b) c)" + fields, veid));
    // Without a parenthesised name the line is refused.
    EXPECT_FALSE(krasys_services::readStatVEField("12 no name" + fields + " 101", veid));

    int a = 0, b = 0;
    EXPECT_TRUE(krasys_services::readIdPair(" 1 4242", a, b));
    EXPECT_EQ(4242, b);
    // The lister's header "VPID PID" is not a pair of numbers.
    EXPECT_FALSE(krasys_services::readIdPair("VPID PID", a, b));
}

TEST(ProcSystemEnvID, ChecksTheProcessVE)
{
    // This process runs on the node outside the platform: its stat line
    // has no 40th field worth trusting, but a missing process has no file.
    EXPECT_EQ(krasys_services::kProcNoStat, KRAProcSystem::getEnvID(-5, 0));
    int own = KRAProcSystem::getEnvID(getpid(), 0);
    EXPECT_TRUE(own == 0 || own == krasys_services::kProcNoVE) << own;
}

namespace {

// A child that sleeps until a signal ends it.
pid_t sleeper()
{
    // The child waits for a signal. _exit keeps it from running the parent's exit handlers and
    // test state.
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

// Reaps the child and returns the signal that ended it, or 0 if it exited.
int endSignal(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

TEST(ProcSystemKill, SignalsOnlyTheVEProcesses)
{
    EXPECT_EQ(0, krasystest::runInSysRoot([](krasystest::SysRoot& node) {
        node.addVE(101);
        KRAProcSystem proc;
        pid_t a = sleeper(), b = sleeper(), c = sleeper();
        // For the node (veid 0) the pid is signalled directly, with no lister run.
        EXPECT_EQ(0, proc.kill({a}, SIGTERM, 0));
        EXPECT_EQ(SIGTERM, endSignal(a));

        // The VE's lister maps vpid 1 to b and vpid 2 to c.
        node.tools.script(answer("VPID PID\n1 " + std::to_string(b) + "\n2 " +
                                 std::to_string(c) + "\n"));
        // vpid 1 reaches b, but vpid 9 has no mapping. The call reports kProcNotSignalled even
        // though b was killed.
        EXPECT_EQ(krasys_services::kProcNotSignalled, proc.kill({1, 9}, SIGKILL, 101));
        EXPECT_EQ("krps -E 101 xawh -eo vpid,pid", startedVectors(node.tools).at(0));
        EXPECT_EQ(SIGKILL, endSignal(b));

        size_t runs = node.tools.starts.size();
        // Neither this list holding 0 nor the node's -1 below starts the lister or signals
        // anything, as the unchanged run count and the live c show.
        EXPECT_EQ(krasys_services::kProcNotSignalled, proc.kill({2, 0}, SIGKILL, 101));
        EXPECT_EQ(krasys_services::kProcNotSignalled, proc.kill({-1}, SIGKILL, 0));
        EXPECT_EQ(runs, node.tools.starts.size());
        EXPECT_EQ(0, ::kill(c, 0)); // still alive: nothing was signalled
        ::kill(c, SIGKILL);
        endSignal(c);

        // VE 202 was never added.
        EXPECT_EQ(krasys_services::kProcNoVE, proc.kill({1}, SIGTERM, 202));
        node.tools.script(answer("", 2 << 8));
        // When the lister exits with code 2, its raw wait status, 2 * 256, is returned.
        EXPECT_EQ(2 << 8, proc.kill({1}, SIGTERM, 101));
    }));
}

TEST(ProcSystemFactory, MakesProcesses)
{
    std::unique_ptr<KRAProc> proc(KRASystemFactory::getSystemFactory()->getProc());
    EXPECT_NE(nullptr, dynamic_cast<KRAProcSystem*>(proc.get()));
    // getProc hands out the same object on every call.
    EXPECT_EQ(KRAProcSystem::getProc(), KRAProcSystem::getProc());
}
