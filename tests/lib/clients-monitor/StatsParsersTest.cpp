// The record parsers of the node and VE statistics kinds in both of their
// forms, the interval rules they share, and the system summary answer.
#include "lib/clients-monitor/MonitorTestSupport.h"

#include "common/Conversions.h"
#include "lib/clients-monitor/KRAStatsParsers.h"
#include "lib/clients-monitor/KRASystemStatsParser.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kralibtest;

namespace {

// Both ends must equal the parsed kStart and kEnd, the times the cases built with kInterval are
// expected to yield.
void expectInterval(const KRATimeInterval& interval)
{
    EXPECT_EQ(str2time(kStart), interval.start_time);
    EXPECT_EQ(str2time(kEnd), interval.end_time);
}

// Zero at both ends is how an interval the parser never reached looks; it shows a record rejected
// before its interval was read.
void expectNoInterval(const KRATimeInterval& interval)
{
    EXPECT_EQ(0, interval.start_time);
    EXPECT_EQ(0, interval.end_time);
}

// A complete node cpu block of four counters; the cases append an interval to it, or use a copy
// without idle to break it.
const std::string kCpu = "cpu{system=1,user=2,nice=3,idle=4}";

} // namespace

// Each case gives a name, the form (LIVE or LOG), the record body, the expected parse result (0
// accepted, -1 rejected) and an optional check run on the record afterwards.
TEST(StatsParsersTest, IntervalRules)
{
    typedef RecordCase<KRAHWCPUStatsParser> Case;
    std::vector<Case> cases;
    // The interval rules are the same in both forms, so every case is queued once per form.
    for (bool live : {LIVE, LOG}) {
        cases.push_back(
            {"data and interval", live, kCpu + "," + kInterval, 0, [](const KRAHWCPUStats& r) {
                 expectInterval(r.interval);
                 EXPECT_EQ(1, r.cpu.system);
                 EXPECT_EQ(4, r.cpu.idle);
             }});
        // A record of an interval kind without an interval is rejected; it is not completed with
        // zero times.
        cases.push_back({"no interval", live, kCpu, -1, nullptr});
        cases.push_back(
            {"start_time alone", live, kCpu + ",interval{start_time=" + kStart + "}", -1, nullptr});
        // end_time must parse as a time, and the word soon does not.
        cases.push_back({"end_time not a time", live,
                         kCpu + ",interval{start_time=" + kStart + ",end_time=soon}", -1, nullptr});
        // Broken data rejects the record before the interval is read.
        cases.push_back({"broken data", live, "cpu{system=1,user=2,nice=3}," + kInterval, -1,
                         [](const KRAHWCPUStats& r) { expectNoInterval(r.interval); }});
    }
    runRecordCases<KRAHWCPUStatsParser>("hw_cpu", cases);

    // The kinds without an interval complete without one.
    runRecordCases<KRASystemInfoStatsParser>(
        "system_info",
        {{"no interval needed", LIVE,
          "users=2,uptime=5.5,processes{run=1,zombie=0,sleep=3,idle=0,uninterrupt=0,stopped=0,"
          "total=4}",
          0, nullptr}});
}

// The VE cpu record needs a veid and a starvation counter on top of the node's four counters.
TEST(StatsParsersTest, VECPU)
{
    typedef RecordCase<KRAVECPUStatsParser> Case;
    std::vector<Case> cases;
    for (bool live : {LIVE, LOG}) {
        // veid, starvation, nice and the interval are each checked, so every part of the record
        // must be read.
        cases.push_back({"complete", live,
                         "veid=7,cpu{starvation=9,system=1,user=2,nice=3,idle=4}," + kInterval, 0,
                         [](const KRAVECPUStats& r) {
                             EXPECT_EQ(7, r.veid);
                             EXPECT_EQ(9, r.cpu.starvation);
                             EXPECT_EQ(3, r.cpu.nice);
                             expectInterval(r.interval);
                         }});
        // The node's four-counter cpu block is not enough for the VE kind: without starvation the
        // record fails.
        cases.push_back(
            {"without starvation", live, "veid=7," + kCpu + "," + kInterval, -1, nullptr});
        // veid is required; the same complete cpu block without it is rejected.
        cases.push_back({"without veid", live,
                         "cpu{starvation=9,system=1,user=2,nice=3,idle=4}," + kInterval, -1,
                         nullptr});
        // 9000000000 is above 2147483647, the largest 32-bit signed value, so this case passes
        // only if the counter keeps 64 bits.
        cases.push_back(
            {"64-bit counter", live,
             "veid=1,cpu{starvation=0,system=9000000000,user=2,nice=3,idle=4}," + kInterval, 0,
             [](const KRAVECPUStats& r) { EXPECT_EQ(9000000000LL, r.cpu.system); }});
    }
    runRecordCases<KRAVECPUStatsParser>("ve_cpu", cases);
}

TEST(StatsParsersTest, LoadAverages)
{
    // Live form: each of l1, l2 and l3 carries only cur.
    const std::string live = "load_avg{l1{cur=0.5},l2{cur=1.5},l3{cur=2.5}}," + kInterval;
    // Stored form: each level carries avg, min and max, and l1 also has a cur that the log parser
    // has to skip.
    const std::string log = "load_avg{l1{avg=1,min=0.5,max=2,cur=9},l2{avg=1,min=1,max=1},"
                            "l3{avg=3,min=2,max=4}}," +
                            kInterval;
    typedef RecordCase<KRAHWLoadAvgStatsParser> Case;
    std::vector<Case> cases = {
        {"live reads cur only", LIVE, live, 0,
         [](const KRAHWLoadAvgStats& r) {
             // In the live form only cur is filled; avg stays at its 0 default.
             EXPECT_EQ(0.5, r.l1.cur);
             EXPECT_EQ(2.5, r.l3.cur);
             EXPECT_EQ(0.0, r.l1.avg);
         }},
        // The stored form never reads cur, even when it is there.
        {"log ignores cur", LOG, log, 0,
         [](const KRAHWLoadAvgStats& r) {
             EXPECT_EQ(1.0, r.l1.avg);
             EXPECT_EQ(0.5, r.l1.min);
             EXPECT_EQ(2.0, r.l1.max);
             EXPECT_EQ(0.0, r.l1.cur);
             EXPECT_EQ(4.0, r.l3.max);
         }},
        {"live block of the log form", LIVE, log, -1, nullptr},
        {"log block of the live form", LOG, live, -1, nullptr},
        {"l3 missing", LIVE, "load_avg{l1{cur=1},l2{cur=1}}," + kInterval, -1, nullptr},
        {"no load_avg", LOG, kInterval, -1, nullptr},
    };
    runRecordCases<KRAHWLoadAvgStatsParser>("hw_load_avg", cases);

    // The VE kind reads exactly the node's layout after its veid.
    for (bool form : {LIVE, LOG}) {
        // Every body is parsed in every form, mismatched pairs included, so the node and VE
        // parsers must agree on failures as well as on values.
        for (const std::string& body : {live, log}) {
            KRAHWLoadAvgStats node;
            KRAVELoadAvgStats ve;
            int nodeResult = 0, veResult = 0;
            // The node body is wrapped under hw_load_avg, the VE body under ve_load_avg with
            // veid=3 put first.
            inBothForms("data{hw_load_avg{" + body + "}}", [&](KRAMessageIterator* cursor) {
                nodeResult = KRAHWLoadAvgStatsParser(node, form).parse(nullptr, cursor);
            });
            inBothForms("data{ve_load_avg{veid=3," + body + "}}", [&](KRAMessageIterator* cursor) {
                veResult = KRAVELoadAvgStatsParser(ve, form).parse(nullptr, cursor);
            });
            // Mismatched pairs, such as LIVE with the log body, must fail in both parsers, not in
            // only one.
            EXPECT_EQ(nodeResult, veResult);
            // veid must be 3 even for pairs whose load blocks fail, so it is read before them.
            EXPECT_EQ(3, ve.veid);
            // All four fields of each level are compared, including those the chosen form never
            // sets.
            for (auto pair : {std::make_pair(&node.l1, &ve.l1), std::make_pair(&node.l2, &ve.l2),
                              std::make_pair(&node.l3, &ve.l3)}) {
                EXPECT_EQ(pair.first->avg, pair.second->avg);
                EXPECT_EQ(pair.first->min, pair.second->min);
                EXPECT_EQ(pair.first->max, pair.second->max);
                EXPECT_EQ(pair.first->cur, pair.second->cur);
            }
        }
    }
    // Without a veid the VE kind rejects a body the node kind accepts.
    std::vector<RecordCase<KRAVELoadAvgStatsParser>> veCases = {
        {"without veid", LIVE, live, -1, nullptr}};
    runRecordCases<KRAVELoadAvgStatsParser>("ve_load_avg", veCases);
}

TEST(StatsParsersTest, Memory)
{
    typedef RecordCase<KRAHWMemoryStatsParser> Case;
    std::vector<Case> cases = {
        {"live", LIVE, "swap{cur=1,total=2},memory{cur=3,total=4}," + kInterval, 0,
         [](const KRAHWMemoryStats& r) {
             EXPECT_EQ(1, r.swap.cur);
             EXPECT_EQ(2, r.swap.total);
             EXPECT_EQ(3, r.memory.cur);
             EXPECT_EQ(4, r.memory.total);
             // min is not part of the live form and keeps INT64_MAX, the value reset() gives it.
             EXPECT_EQ(INT64_MAX, r.memory.min);
         }},
        {"log", LOG, "memory{avg=5,min=4,max=6,total=8}," + kInterval, 0,
         [](const KRAHWMemoryStats& r) {
             EXPECT_EQ(5, r.memory.avg);
             EXPECT_EQ(4, r.memory.min);
             EXPECT_EQ(6, r.memory.max);
             EXPECT_EQ(8, r.memory.total);
             // cur belongs to the live form only and stays 0 in the log form.
             EXPECT_EQ(0, r.memory.cur);
             // swap is absent here, so its min keeps the reset value.
             EXPECT_EQ(INT64_MAX, r.swap.min);
         }},
        {"neither section keeps the defaults", LIVE, kInterval, 0,
         [](const KRAHWMemoryStats& r) {
             // Both sections are optional: with neither, every field keeps its default and the
             // record still succeeds with its interval.
             for (const KRAHWMemoryStats::Stats* s : {&r.memory, &r.swap}) {
                 EXPECT_EQ(INT64_MAX, s->min);
                 // The four fields default to 0, so one sum checks them all at once.
                 EXPECT_EQ(0, s->avg + s->max + s->total + s->cur);
             }
             expectInterval(r.interval);
         }},
        {"section without total", LIVE, "swap{cur=1}," + kInterval, -1, nullptr},
        {"log section without min", LOG, "memory{avg=5,max=6,total=8}," + kInterval, -1, nullptr},
        {"swap read before a broken memory", LIVE,
         "swap{cur=1,total=2},memory{total=4}," + kInterval, -1,
         [](const KRAHWMemoryStats& r) { EXPECT_EQ(2, r.swap.total); }},
    };
    runRecordCases<KRAHWMemoryStatsParser>("hw_memory", cases);

    // reset() sets min to INT64_MAX, not 0, and clears cur; the values 1 and 7 set first show both
    // are overwritten.
    KRAHWMemoryStats::Stats stats;
    stats.min = 1;
    stats.cur = 7;
    stats.reset();
    EXPECT_EQ(INT64_MAX, stats.min);
    EXPECT_EQ(0, stats.cur);
}

TEST(StatsParsersTest, Disk)
{
    // One partition in the live form: a name plus diskspace and diskinodes, each with cur and
    // total.
    const std::string liveRoot = "partition{name=root,diskspace{cur=10,total=100},"
                                 "diskinodes{cur=1,total=50}}";
    // The same partition in the log form, with avg, min and max in place of cur.
    const std::string logRoot = "partition{name=root,diskspace{avg=10,min=5,max=20,total=100},"
                                "diskinodes{avg=1,min=1,max=2,total=50}}";
    typedef RecordCase<KRAHWDiskStatsParser> Case;
    std::vector<Case> cases = {
        {"live, two partitions", LIVE,
         liveRoot + ",partition{name=var,diskspace{cur=1,total=2},diskinodes{cur=3,total=4}}," +
             kInterval,
         0,
         [](const KRAHWDiskStats& r) {
             // Partitions are kept in the order they appear, root then var.
             ASSERT_EQ(2u, r.partitions.size());
             EXPECT_EQ("root", r.partitions[0].name);
             EXPECT_EQ(10, r.partitions[0].diskspace.cur);
             // min is not in the live form and reads 0 here, unlike the INT64_MAX that memory
             // sections keep.
             EXPECT_EQ(0, r.partitions[0].diskspace.min);
             EXPECT_EQ(50, r.partitions[0].diskinodes.total);
             EXPECT_EQ("var", r.partitions[1].name);
             EXPECT_EQ(3, r.partitions[1].diskinodes.cur);
         }},
        {"log", LOG, logRoot + "," + kInterval, 0,
         [](const KRAHWDiskStats& r) {
             ASSERT_EQ(1u, r.partitions.size());
             // In the log form min is filled and cur stays 0, the reverse of the live case.
             EXPECT_EQ(5, r.partitions[0].diskspace.min);
             EXPECT_EQ(0, r.partitions[0].diskspace.cur);
             EXPECT_EQ(2, r.partitions[0].diskinodes.max);
         }},
        {"no partition", LIVE, kInterval, -1, nullptr},
        {"no partition", LOG, kInterval, -1, nullptr},
        // The entry appended before the failing one stays.
        {"second partition without diskinodes", LIVE,
         liveRoot + ",partition{name=var,diskspace{cur=1,total=2}}," + kInterval, -1,
         [](const KRAHWDiskStats& r) { EXPECT_EQ(1u, r.partitions.size()); }},
        {"partition without name", LIVE,
         "partition{diskspace{cur=1,total=2},diskinodes{cur=3,total=4}}," + kInterval, -1,
         [](const KRAHWDiskStats& r) { EXPECT_TRUE(r.partitions.empty()); }},
    };
    runRecordCases<KRAHWDiskStatsParser>("hw_disk", cases);
}

TEST(StatsParsersTest, Network)
{
    // eth0 leaves out the output packets: a missing packets count reads 0, while a missing bytes
    // count fails the record.
    const std::string eth0 = "iface{name=eth0,transfer{input{bytes=10,packets=2},"
                             "output{bytes=30}}}";
    std::vector<RecordCase<KRAHWNetStatsParser>> node;
    std::vector<RecordCase<KRAVENetStatsParser>> ve;
    // Both forms take the same interface and class layout, so each case runs in both.
    for (bool form : {LIVE, LOG}) {
        node.push_back(
            {"one interface", form, eth0 + "," + kInterval, 0, [](const KRAHWNetStats& r) {
                 ASSERT_EQ(1u, r.classes.size());
                 // Node interfaces are keyed by their name.
                 EXPECT_EQ("eth0", r.classes[0].key);
                 EXPECT_EQ(10, r.classes[0].transfer.input.bytes);
                 EXPECT_EQ(2, r.classes[0].transfer.input.packets);
                 EXPECT_EQ(30, r.classes[0].transfer.output.bytes);
                 EXPECT_EQ(0, r.classes[0].transfer.output.packets);
                 expectInterval(r.interval);
             }});
        // The node kind needs at least one iface.
        node.push_back({"no iface", form, kInterval, -1, nullptr});
        // The second interface fails, yet the first stays in classes.
        node.push_back(
            {"second iface without bytes", form,
             eth0 + ",iface{name=lo,transfer{input{packets=1},output{bytes=1}}}," + kInterval, -1,
             [](const KRAHWNetStats& r) { EXPECT_EQ(1u, r.classes.size()); }});
        // The VE kind accepts a record with no class at all, unlike the node kind with no iface.
        ve.push_back({"no class", form, "veid=4," + kInterval, 0, [](const KRAVENetStats& r) {
                          EXPECT_EQ(4, r.veid);
                          EXPECT_TRUE(r.classes.empty());
                      }});
        ve.push_back({"classes keyed by id", form,
                      "veid=4,class{id=2,transfer{input{bytes=1},output{bytes=2}}}," + kInterval, 0,
                      [](const KRAVENetStats& r) {
                          ASSERT_EQ(1u, r.classes.size());
                          // VE classes are keyed by their id as text: id=2 gives the key "2".
                          EXPECT_EQ("2", r.classes[0].key);
                      }});
        ve.push_back({"without veid", form, kInterval, -1, nullptr});
    }
    runRecordCases<KRAHWNetStatsParser>("hw_net", node);
    runRecordCases<KRAVENetStatsParser>("ve_net", ve);
}

TEST(StatsParsersTest, SystemInfo)
{
    // users, uptime, load_avg and processes; the checks compare total only with the value written,
    // not with the other counts.
    const std::string body = "users=2,uptime=5.5,load_avg{l1=0.1,l2=0.2,l3=0.3},"
                             "processes{run=1,zombie=2,sleep=3,idle=4,uninterrupt=5,stopped=6,"
                             "total=21}";
    // One check is shared by the bare and the system-wrapped case, so both must give the same
    // record.
    auto full = [](const KRASystemInfoStats& r) {
        EXPECT_EQ(2, r.users);
        EXPECT_EQ(5.5, r.uptime);
        EXPECT_EQ(0.2, r.loadavg.l2);
        EXPECT_EQ(6, r.processes.stopped);
        EXPECT_EQ(21, r.processes.total);
    };
    typedef RecordCase<KRASystemInfoStatsParser> Case;
    std::vector<Case> cases = {
        {"bare", LIVE, body, 0, full},
        {"inside system", LIVE, "system{" + body + "}", 0, full},
        {"without load_avg", LIVE,
         "users=2,uptime=1,processes{run=1,zombie=2,sleep=3,idle=4,uninterrupt=5,stopped=6,"
         "total=21}",
         0,
         [](const KRASystemInfoStats& r) {
             // load_avg is optional; without it all three levels stay 0.
             EXPECT_EQ(0.0, r.loadavg.l1 + r.loadavg.l2 + r.loadavg.l3);
             EXPECT_EQ(21, r.processes.total);
         }},
        {"load_avg without l3", LIVE,
         "users=2,uptime=1,load_avg{l1=1,l2=1},processes{run=1,zombie=2,sleep=3,idle=4,"
         "uninterrupt=5,stopped=6,total=21}",
         -1, nullptr},
        {"processes without total", LIVE,
         "system{users=2,uptime=1,processes{run=1,zombie=2,sleep=3,idle=4,uninterrupt=5,"
         "stopped=6}}",
         -1, nullptr},
        {"no users", LIVE, "system{uptime=1}", -1, nullptr},
    };
    runRecordCases<KRASystemInfoStatsParser>("system_info", cases);
}

TEST(StatsParsersTest, VEStatusAndAlerts)
{
    // Status events and alerts carry a single time instead of an interval.
    std::string time = std::string("time=") + kStart;
    typedef RecordCase<KRAVEStatusEventsParser> Status;
    std::vector<Status> status = {
        {"old and new", LOG,
         "veid=5," + time + ",old{state=down,transition=starting},new{state=running}", 0,
         [](const KRAVEStatusEvents& r) {
             EXPECT_EQ(5, r.change.veid);
             EXPECT_EQ(str2time(kStart), r.time);
             // State and transition names are turned into the numbers checked here.
             EXPECT_EQ(3, r.change.oldStatus.state);
             EXPECT_EQ(4, r.change.oldStatus.transition);
             EXPECT_EQ(5, r.change.newStatus.state);
             EXPECT_EQ(1, r.change.newStatus.transition); // missing: as unknown
         }},
        {"neither old nor new", LOG, "veid=5," + time, 0,
         [](const KRAVEStatusEvents& r) {
             // With neither block both statuses keep state 1 and transition 0, while a present
             // block that lacks a transition gives transition 1.
             for (const KRAVEStatus* s : {&r.change.oldStatus, &r.change.newStatus}) {
                 EXPECT_EQ(1, s->state);
                 EXPECT_EQ(0, s->transition);
             }
         }},
        {"unknown names", LOG, "veid=5," + time + ",new{state=flying,transition=jumping}", 0,
         [](const KRAVEStatusEvents& r) {
             // Unknown names do not fail the record: the state becomes 0, and the transition gets
             // 1, the same value a missing one gets.
             EXPECT_EQ(0, r.change.newStatus.state);
             EXPECT_EQ(1, r.change.newStatus.transition);
         }},
        {"without time", LOG, "veid=5", -1, nullptr},
    };
    runRecordCases<KRAVEStatusEventsParser>("ve_status", status);

    typedef RecordCase<KRAVEAlertsParser> Alert;
    std::vector<Alert> alerts = {
        {"with alert", LOG, "veid=5," + time + ",alert{type=3,id=numproc}", 0,
         [](const KRAVEAlerts& r) {
             EXPECT_EQ(5, r.alert.veid);
             EXPECT_EQ(3, r.alert.type);
             EXPECT_EQ("numproc", r.alert.id);
         }},
        {"without alert", LOG, "veid=5," + time, 0,
         [](const KRAVEAlerts& r) {
             // Without an alert block the record still parses, with type 0 and an empty id.
             EXPECT_EQ(0, r.alert.type);
             EXPECT_TRUE(r.alert.id.empty());
         }},
        {"alert without id", LOG, "veid=5," + time + ",alert{type=3}", -1, nullptr},
        {"without veid", LOG, time, -1, nullptr},
    };
    runRecordCases<KRAVEAlertsParser>("alerts", alerts);
}

TEST(StatsParsersTest, SystemSummaryAnswer)
{
    const std::string cpu = "system=1,user=2,nice=3,idle=4";
    const std::string summary =
        "users=2,uptime=1,processes{run=1,zombie=2,sleep=3,idle=4,uninterrupt=5,stopped=6,"
        "total=21}";
    // Each row is a reply placed under proc, its expected result and an optional check on the
    // stats afterwards.
    struct Row {
        const char* name;
        std::string reply;
        int result;
        std::function<void(const KRASystemStats&)> check;
    } rows[] = {
        {"no system leaves the record alone", "ok", 0,
         [](const KRASystemStats& s) {
             // A reply without a system block succeeds and leaves every seeded 77 in place.
             EXPECT_EQ(77, s.veid);
             EXPECT_EQ(77, s.cpu_load.starvation);
             EXPECT_EQ(77, s.memory.swap.used);
         }},
        {"complete",
         "system{veid=3," + summary + ",cpu_load{starvation=5," + cpu + "},cpu_states{" + cpu +
             "},swap{used=1,total=2},memory{total=8}}",
         0,
         [](const KRASystemStats& s) {
             EXPECT_EQ(3, s.veid);
             EXPECT_EQ(21, s.system.processes.total);
             EXPECT_EQ(5, s.cpu_load.starvation);
             EXPECT_EQ(77, s.cpu_states.starvation); // not carried: kept
             EXPECT_EQ(4, s.cpu_states.idle);
             EXPECT_EQ(1, s.memory.swap.used);
             // memory gives total but no used, so used keeps its seed while total is replaced.
             EXPECT_EQ(77, s.memory.memory.used);
             EXPECT_EQ(8, s.memory.memory.total);
         }},
        {"no memory sections",
         "system{" + summary + ",cpu_load{" + cpu + "},cpu_states{" + cpu + "}}", 0,
         [](const KRASystemStats& s) { EXPECT_EQ(77, s.memory.memory.total); }},
        {"without cpu_states", "system{" + summary + ",cpu_load{" + cpu + "}}", -1,
         [](const KRASystemStats& s) { EXPECT_EQ(1, s.cpu_load.system); }},
        {"memory without total",
         "system{" + summary + ",cpu_load{" + cpu + "},cpu_states{" + cpu + "},memory{used=1}}", -1,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reply is wrapped as data{proc{...}} and parsed in both forms, with a fresh stats
        // built for each pass.
        inBothForms("data{proc{" + row.reply + "}}", [&](KRAMessageIterator* cursor) {
            KRASystemStats stats;
            // A new record starts at zero, checked before the seeding.
            EXPECT_EQ(0, stats.system.users + stats.veid + stats.cpu_load.idle);
            // Seeding 77 into fields that some replies leave out shows which fields the parser
            // does not touch.
            stats.veid = 77;
            stats.cpu_load.starvation = stats.cpu_states.starvation = 77;
            stats.memory.swap.used = stats.memory.memory.used = stats.memory.memory.total = 77;
            // Unlike the record parsers, this one is built from the stats alone, with no form
            // argument.
            EXPECT_EQ(row.result, KRASystemStatsParser(stats).parse(nullptr, cursor));
            if (row.check)
                row.check(stats);
        });
    }
}
