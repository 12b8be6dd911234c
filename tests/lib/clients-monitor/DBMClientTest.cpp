// The log and operations database client: the packet of every command, the
// answer parsers, and the calls refused before anything is sent.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/clients-content/ContentTestSupport.h"

#include "lib/clients-monitor/KRADBMAgent.h"
#include "lib/clients-monitor/KRADBMAnswers.h"
#include "lib/clients-monitor/KRAMonitorData.h"
#include "lib/request/KRARequestProgressData.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// Scripts each dbm command with the smallest answer its parser accepts. As a result every
// golden-packet row returns 0, and only the sent text is under test.
class DBMClientTest : public ClientFixture<KRADBMAgent> {
protected:
    DBMClientTest()
    {
        for (const char* command :
             {"start_log", "stop_log", "subscribe_alert", "unsubscribe_alert"})
            node->script().set("dbm", command, DirectorAnswer::reply("data{dbm{ok}}"));
        // The path forms of get_log and get_ops read log_path=l from this answer; the list form of
        // get_ops also succeeds on it.
        for (const char* command : {"get_log", "get_ops"})
            node->script().set("dbm", command, DirectorAnswer::reply("data{dbm{log_path=l}}"));
        node->script().set("dbm", "log_info",
                           DirectorAnswer::reply("data{dbm{log_info{class{name=hw_cpu}}}}"));
        // A bare ok carries no date, which the time parser accepts while leaving the caller's time
        // as it was.
        node->script().set("dbm", "get_logs_start", DirectorAnswer::reply("data{dbm{ok}}"));
        node->script().set("dbm", "get_top", DirectorAnswer::reply("data{dbm{total=0}}"));
    }
    // Alias of the fixture's client, initialized in-class.
    KRADBMAgent& dbm = client;
};

// A log with the single class hw_cpu. It passes the records form's checks on class count and kind,
// so where it is used some other argument causes the refusal.
KRALogInfo hwCpuLog()
{
    KRALogInfo info;
    info.classes.push_back(KRALogClass("hw_cpu"));
    return info;
}

} // namespace

// Every row must succeed against the scripted answers and send exactly its data text, so key order
// is pinned. For example, start_log and get_log put end_time before start_time, while get_ops and
// get_top put start_time first.
TEST_F(DBMClientTest, GoldenPackets)
{
    KRALogInfo empty;
    KRALogInfo full;
    full.veIds.insert(101);
    KRALogClass cpu("hw_cpu");
    cpu.parameters = {"user", "idle"};
    full.classes = {cpu, KRALogClass("ve_net")};
    // Times that are set show up in the packet text as bare keys, while the empty KRALogInfo sends
    // neither, so unset times are left out.
    full.startTime = 10;
    full.endTime = 70;
    full.period = 60;
    KRALogInfo periodOnly;
    // Shows that a records count of 5 replaces the period in get_log, while -1 records lets
    // period=60 through.
    periodOnly.period = 60;
    KRAOpsGetOptions noOptions;
    KRAOpsGetOptions options;
    options.veIds.insert(5);
    options.startTime = 10;
    options.endTime = 70;
    options.records = 3;
    // Boolean options become bare keys: current and status here, and descending and include_sve
    // for topFull.
    options.current = true;
    options.status = true;
    options.op = "ve_start";
    options.id = "id-1";
    KRATopInfo top;
    top.parameter = "cpu";
    top.count = 2;
    KRATopInfo topFull = top;
    topFull.startTime = 10;
    topFull.endTime = 70;
    topFull.descending = true;
    topFull.includeSve = true;
    // One VE in the alert list, sent as ve_list{veid=7} after the name.
    IDRangeArray ves;
    ves.insert(7);
    // An empty services vector sends a bare services key, while a null pointer sends none.
    std::vector<std::string> noServices;
    std::vector<std::string> services = {"mail", "web"};
    std::string path;
    std::vector<KRALogInfo> logs;
    long start = 0;
    std::vector<KRARequestProgressData> operations;
    KRATopSetContType result;

    // The same full info gives a shorter stop_log with only ve_list, classes and end_time. logInfo
    // with 0x7fffffff sends no veid, and unsubscribe_alert with -1 omits services while 0 sends
    // the key bare.
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string data;
    } rows[] = {
        {"empty start_log", [&] { return dbm.startLog(empty); }, "data{dbm{start_log}}"},
        {"start_log with everything", [&] { return dbm.startLog(full); },
         "data{dbm{start_log{ve_list{veid=101},class{name=hw_cpu,parameter=user,parameter=idle},"
         "class{name=ve_net},end_time,start_time,period=60}}}"},
        {"stop_log", [&] { return dbm.stopLog(full); },
         "data{dbm{stop_log{ve_list{veid=101},class{name=hw_cpu,parameter=user,parameter=idle},"
         "class{name=ve_net},end_time}}}"},
        {"get_log records over period", [&] { return dbm.getLog(periodOnly, &path, 5); },
         "data{dbm{get_log{records=5}}}"},
        {"get_log period without records", [&] { return dbm.getLog(periodOnly, &path, -1); },
         "data{dbm{get_log{period=60}}}"},
        {"get_log everything", [&] { return dbm.getLog(full, &path, -1); },
         "data{dbm{get_log{ve_list{veid=101},class{name=hw_cpu,parameter=user,parameter=idle},"
         "class{name=ve_net},end_time,start_time,period=60}}}"},
        {"log_info of every VE", [&] { return dbm.logInfo(&logs, 0x7fffffff); },
         "data{dbm{log_info}}"},
        {"log_info of one VE", [&] { return dbm.logInfo(&logs, 3); },
         "data{dbm{log_info{veid=3}}}"},
        {"get_logs_start", [&] { return dbm.getLogsStart(&start); }, "data{dbm{get_logs_start}}"},
        {"get_ops path form unset", [&] { return dbm.getOperations(noOptions, &path); },
         "data{dbm{get_ops}}"},
        {"get_ops list form unset", [&] { return dbm.getOperations(noOptions, &operations); },
         "data{dbm{get_ops{directly}}}"},
        {"get_ops list form everything", [&] { return dbm.getOperations(options, &operations); },
         "data{dbm{get_ops{ve_list{veid=5},start_time,end_time,records=3,current,status,"
         "op=ve_start,id=id-1,directly}}}"},
        {"subscribe_alert services null",
         [&] { return dbm.subscribeAlert("a@b", nullptr, nullptr, ""); },
         "data{dbm{subscribe_alert{email=a@b}}}"},
        {"subscribe_alert services empty",
         [&] { return dbm.subscribeAlert("a@b", nullptr, &noServices, ""); },
         "data{dbm{subscribe_alert{email=a@b,services}}}"},
        {"subscribe_alert everything",
         [&] { return dbm.subscribeAlert("a@b", &ves, &services, "n"); },
         "data{dbm{subscribe_alert{email=a@b,services{service=mail,service=web},name=n,"
         "ve_list{veid=7}}}}"},
        {"unsubscribe_alert -1", [&] { return dbm.unsubscribeAlert("a@b", nullptr, -1); },
         "data{dbm{unsubscribe_alert{email=a@b}}}"},
        {"unsubscribe_alert 0", [&] { return dbm.unsubscribeAlert("a@b", &ves, 0); },
         "data{dbm{unsubscribe_alert{email=a@b,services,ve_list{veid=7}}}}"},
        {"get_top", [&] { return dbm.getTop(top, &result); },
         "data{dbm{get_top{parameter=cpu,count=2}}}"},
        {"get_top everything", [&] { return dbm.getTop(topFull, &result); },
         "data{dbm{get_top{parameter=cpu,count=2,start_time,end_time,descending,"
         "include_sve}}}"},
    };
    // Every row must return 0 and target dbm; lastSent is read right after each call.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ("dbm", lastSent().target);
        EXPECT_EQ(row.data, lastSent().data);
    }
}

// Calls that cannot run are refused before anything is built: -1, the
// invalid-parameters error, and a pending handler hears start, error, finish.
TEST_F(DBMClientTest, RefusedCallsSendNothing)
{
    // Must stay empty, because no refused call may write to it.
    vptr_vector<KRAMonitorData> records;
    // The records form refuses a log with no classes, one with two classes, one with system_info
    // and one with an unknown name such as nonsense.
    KRALogInfo twoClasses = hwCpuLog();
    twoClasses.classes.push_back(KRALogClass("hw_net"));
    KRALogInfo systemInfo;
    systemInfo.classes.push_back(KRALogClass("system_info"));
    KRALogInfo unknown;
    unknown.classes.push_back(KRALogClass("nonsense"));
    const std::string kRefused = "start error:-6:Invalid parameters was specified finish";
    struct Row {
        const char* name;
        std::function<int()> call;
    } rows[] = {
        {"records form without classes", [&] { return dbm.getLog(KRALogInfo(), &records, -1); }},
        {"records form with two classes", [&] { return dbm.getLog(twoClasses, &records, -1); }},
        {"records form of system_info", [&] { return dbm.getLog(systemInfo, &records, -1); }},
        {"records form of an unknown kind", [&] { return dbm.getLog(unknown, &records, -1); }},
        {"records form with a null list",
         [&] {
             // The cast selects the records overload of getLog, which also has a path form taking
             // a string pointer.
             return dbm.getLog(hwCpuLog(), static_cast<vptr_vector<KRAMonitorData>*>(nullptr), -1);
         }},
        {"list form with a null list",
         [&] {
             // The cast selects the list overload of getOperations rather than the path form.
             return dbm.getOperations(KRAOpsGetOptions(),
                                      static_cast<std::vector<KRARequestProgressData>*>(nullptr));
         }},
        {"log_info with a null list", [&] { return dbm.logInfo(nullptr, 1); }},
        {"get_logs_start with a null time", [&] { return dbm.getLogsStart(nullptr); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh pending handler per row, so joined() holds only this row's refusal.
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        dbm.async(handler.get(), nullptr);
        EXPECT_EQ(-1, row.call());
        EXPECT_EQ(-6, dbm.getLastError().code);
        EXPECT_EQ(kRefused, handler->joined());
    }
    // Without a pending handler the records form is refused the same way.
    EXPECT_EQ(-1, dbm.getLog(hwCpuLog(), &records, -1));
    EXPECT_EQ(-6, dbm.getLastError().code);
    // No row sent a packet, and neither did the synchronous call, and records was never filled.
    EXPECT_EQ(0u, sentCount());
    EXPECT_TRUE(records.empty());
}

// The answer parsers are run directly on text trees through parseAt, with no client involved.
TEST(DBMAnswersTest, PathTimeAndTop)
{
    std::string path = "old";
    // log_path is required. Without it the parser fails and leaves the caller's string as it was,
    // here var.l.
    EXPECT_EQ(0, parseAt("dbm", "log_path=var.l", KRAGetLogPathParser(&path)));
    EXPECT_EQ("var.l", path);
    EXPECT_EQ(-1, parseAt("dbm", "ok", KRAGetLogPathParser(&path)));
    EXPECT_EQ("var.l", path);

    time_t when = 5;
    // The time parser returns 0 on all three answers. With no date, or with one it cannot read, it
    // leaves the value at 5; the readable date 1970-01-01T00:01:40+0000 becomes 100, one minute
    // forty seconds after the epoch.
    EXPECT_EQ(0, parseAt("dbm", "ok", KRATimeParser(when)));
    EXPECT_EQ(5, when);
    EXPECT_EQ(0, parseAt("dbm", "date=soon", KRATimeParser(when)));
    EXPECT_EQ(5, when);
    EXPECT_EQ(0, parseAt("dbm", "date=1970-01-01T00:01:40+0000", KRATimeParser(when)));
    EXPECT_EQ(100, when);

    struct Row {
        const char* name;
        std::string tree;
        int result;
        int64_t total;
        // 8589934592 is 2 to the 33rd power, beyond 32 bits, so set values must be read at 64 bits
        // to match.
        std::vector<std::pair<int, int64_t>> sets;
    } rows[] = {
        {"no total reads nothing", "set{veid=1,value=2}", 0, 9, {}},
        {"total alone", "total=4", 0, 4, {}},
        {"two sets",
         "total=4,set{veid=1,value=2},set{veid=3,value=8589934592}",
         0,
         4,
         {{1, 2}, {3, 8589934592LL}}},
        {"set without value after a good one",
         "total=4,set{veid=1,value=2},set{veid=3}",
         -1,
         4,
         {{1, 2}}},
        {"set without veid", "total=4,set{value=2}", -1, 4, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRATopSetContType result;
        // Preset to 9, so a row expecting 9 proves the parser never wrote total. A tree without
        // total reads no sets either.
        result.total = 9;
        EXPECT_EQ(row.result, parseAt("dbm", row.tree, KRAGetTopParser(result)));
        EXPECT_EQ(row.total, result.total);
        std::vector<std::pair<int, int64_t>> sets;
        // Flattened to pairs so that one comparison checks count, order and values. A failing set
        // keeps the sets read before it.
        for (const KRATopSet& set : result.sets)
            sets.push_back({set.veid, set.value});
        EXPECT_EQ(row.sets, sets);
    }
}

TEST(DBMAnswersTest, LogInfoAndOperationLists)
{
    // A log without period or times reads as period 0, start 0 and end 2147483647, the largest
    // 32-bit signed value.
    struct Row {
        const char* name;
        std::string tree;
        int result;
        std::vector<std::string> logs; // "classes/period/start/end" per log
    } rows[] = {
        {"no log_info", "ok", -1, {}},
        {"one log with defaults",
         "log_info{class{name=hw_cpu,parameter=user}}",
         0,
         {"hw_cpu/0/0/2147483647"}},
        {"two classes and times",
         "log_info{class{name=a},class{name=b},period=60,start_time=1970-01-01T00:00:10+0000,"
         "end_time=1970-01-01T00:01:10+0000}",
         0,
         {"a+b/60/10/70"}},
        // A log without classes is kept, and the logs after it are read.
        {"second log without class",
         "log_info{class{name=a}},log_info{period=5},log_info{class{name=c}}",
         0,
         {"a/0/0/2147483647", "/5/0/2147483647", "c/0/0/2147483647"}},
        {"class without name",
         "log_info{class{name=a}},log_info{class{period=1}}",
         -1,
         {"a/0/0/2147483647"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KRALogInfo> logs(1); // parsers append
        EXPECT_EQ(row.result, parseAt("dbm", row.tree, KRALogInfoListParser(logs)));
        std::vector<std::string> seen;
        // Index 0 is the pre-existing entry and is skipped, so only appended logs are compared.
        for (size_t i = 1; i < logs.size(); ++i) {
            std::string classes;
            for (const KRALogClass& c : logs[i].classes) {
                classes += (classes.empty() ? "" : "+") + c.name;
                // Parameters in the answer are dropped: the one-log row sends parameter=user and
                // still expects none.
                EXPECT_TRUE(c.parameters.empty());
            }
            seen.push_back(classes + "/" + std::to_string(logs[i].period) + "/" +
                           std::to_string(logs[i].startTime) + "/" +
                           std::to_string(logs[i].endTime));
        }
        // On failure the logs parsed before stay, but in the nameless-class row the failing log
        // itself is not appended.
        EXPECT_EQ(row.logs, seen);
    }

    // A ve_list inside log_info fills veIds; this list starts empty.
    std::vector<KRALogInfo> veLogs;
    EXPECT_EQ(
        0, parseAt("dbm", "log_info{ve_list{veid=4},class{name=a}}", KRALogInfoListParser(veLogs)));
    ASSERT_EQ(1u, veLogs.size());
    EXPECT_TRUE(veLogs[0].veIds.contain(4));

    // Starts with one entry: the ok-only answer appends nothing, and the two progress entries
    // bring the size to three.
    std::vector<KRARequestProgressData> operations(1);
    EXPECT_EQ(0, parseAt("dbm", "ok", KRAOpsListParser(operations)));
    EXPECT_EQ(1u, operations.size());
    EXPECT_EQ(0, parseAt("dbm", "progress{id=a,op=ve_start,percent=50,status=2},progress",
                         KRAOpsListParser(operations)));
    ASSERT_EQ(3u, operations.size());
    EXPECT_EQ("a", operations[1].id);
    EXPECT_EQ("ve_start", operations[1].op);
    EXPECT_EQ(50, operations[1].percent);
    EXPECT_EQ(2, operations[1].status);
    // A bare progress still appends an entry, with an empty id and zero percent.
    EXPECT_EQ("", operations[2].id);
    EXPECT_EQ(0, operations[2].percent);
}
