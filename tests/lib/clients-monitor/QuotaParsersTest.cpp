// Disk quota and resource counter records in both forms, and the quota
// answer of the VE information client.
#include "lib/clients-monitor/MonitorTestSupport.h"

#include "common/Conversions.h"
#include "lib/clients-monitor/KRAQuotaParsers.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kralibtest;

namespace {

// Live blocks carry cur, hard and soft each, and total only in diskinodes.
const std::string kLiveQuota = "veid=5,diskinodes{cur=1,hard=10,soft=9,total=20},"
                               "diskspace{cur=2,hard=30,soft=29},"
                               "quotaugidlimit{cur=3,hard=40,soft=39}";
// Stored blocks carry hard, soft, avg, min and max. Quotaugidlimit carries cur too, but the
// DiskQuota test expects the stored form to leave it unread.
const std::string kLogQuota = "veid=5,diskinodes{hard=10,soft=9,avg=1,min=0,max=2,total=20},"
                              "diskspace{hard=30,soft=29,avg=3,min=2,max=4},"
                              "quotaugidlimit{cur=3,hard=40,soft=39,avg=1,min=1,max=1}";

void expectDefault(const KRAQuotaStats& q)
{
    // A block left unread has min at INT64_MAX and the other six fields summing to zero.
    EXPECT_EQ(INT64_MAX, q.min);
    EXPECT_EQ(0, q.avg + q.max + q.soft + q.hard + q.total + q.cur);
}

const std::string kCounter = "ubc{id=numproc,fails=1,hard=100,soft=90,max=50,min=2}";
// Memory blocks have max, min and soft but no hard.
const std::string kMemory = "memory{max=8,min=1,soft=7},vmemory{max=9,min=2,soft=8}";

} // namespace

TEST(QuotaParsersTest, DiskQuota)
{
    typedef RecordCase<KRAVEDiskQuotaStatsParser> Case;
    std::vector<Case> cases = {
        {"live", LIVE, kLiveQuota + "," + kInterval, 0,
         [](const KRAVEDiskQuotaStats& r) {
             EXPECT_EQ(5, r.quota.veid);
             EXPECT_EQ(1, r.quota.diskinodes.cur);
             EXPECT_EQ(20, r.quota.diskinodes.total);
             EXPECT_EQ(0, r.quota.diskspace.total); // no total: unchanged
             // The live form never reads min, so it keeps its default.
             EXPECT_EQ(INT64_MAX, r.quota.diskspace.min);
             EXPECT_EQ(39, r.quota.quotaugidlimit.soft);
             // The interval's end time equals str2time applied to the written text.
             EXPECT_EQ(str2time(kEnd), r.interval.end_time);
         }},
        // The stored form stops after diskspace and never reads cur.
        {"log", LOG, kLogQuota + ",diskspace{cur=7}," + kInterval, 0,
         [](const KRAVEDiskQuotaStats& r) {
             // min=0 from the stored block replaces the INT64_MAX default.
             EXPECT_EQ(0, r.quota.diskinodes.min);
             EXPECT_EQ(4, r.quota.diskspace.max);
             // The second diskspace block, with cur=7, changes nothing.
             EXPECT_EQ(0, r.quota.diskspace.cur);
             expectDefault(r.quota.quotaugidlimit);
         }},
        {"live quotaugidlimit without soft", LIVE,
         "veid=5,diskinodes{cur=1,hard=10,soft=9},diskspace{cur=2,hard=30,soft=29},"
         "quotaugidlimit{cur=3,hard=40}," +
             kInterval,
         0, [](const KRAVEDiskQuotaStats& r) { EXPECT_EQ(0, r.quota.quotaugidlimit.soft); }},
        {"diskspace without soft", LIVE,
         "veid=5,diskinodes{cur=1,hard=10,soft=9},diskspace{cur=2,hard=30},"
         "quotaugidlimit{cur=3,hard=40}," +
             kInterval,
         -1, [](const KRAVEDiskQuotaStats& r) { EXPECT_EQ(9, r.quota.diskinodes.soft); }},
        {"diskspace without soft", LOG,
         "veid=5,diskinodes{hard=10,soft=9,avg=1,min=0,max=2},diskspace{hard=30,avg=3,min=2,"
         "max=4}," +
             kInterval,
         -1, nullptr},
        {"live without quotaugidlimit", LIVE,
         "veid=5,diskinodes{cur=1,hard=10,soft=9},diskspace{cur=2,hard=30,soft=29}," + kInterval,
         -1, nullptr},
        {"log without quotaugidlimit", LOG,
         "veid=5,diskinodes{hard=10,soft=9,avg=1,min=0,max=2},diskspace{hard=30,soft=29,avg=3,"
         "min=2,max=4}," +
             kInterval,
         0, nullptr},
        {"live without cur", LIVE,
         "veid=5,diskinodes{hard=10,soft=9},diskspace{cur=2,hard=30,soft=29},"
         "quotaugidlimit{cur=3,hard=40}," +
             kInterval,
         -1, nullptr},
        {"log without min", LOG,
         "veid=5,diskinodes{hard=10,soft=9,avg=1,max=2},diskspace{hard=30,soft=29,avg=3,min=2,"
         "max=4}," +
             kInterval,
         -1, nullptr},
        {"without hard", LIVE,
         "veid=5,diskinodes{cur=1,soft=9},diskspace{cur=2,hard=30,soft=29},"
         "quotaugidlimit{cur=3,hard=40}," +
             kInterval,
         -1, nullptr},
        {"without veid", LIVE, kLiveQuota.substr(7) + "," + kInterval, -1, nullptr},
        {"without interval", LIVE, kLiveQuota, -1, nullptr},
        {"without interval", LOG, kLogQuota, -1, nullptr},
    };
    // Together the cases show what each form needs: veid, the interval, and hard and soft in each
    // block. Live also needs cur and quotaugidlimit, whose soft it may lack. The stored form needs
    // min but may lack quotaugidlimit. A failure keeps blocks read before it, as diskinodes.soft 9
    // shows.
    runRecordCases<KRAVEDiskQuotaStatsParser>("ve_quota", cases);
}

TEST(QuotaParsersTest, QuotaAnswerAndLimits)
{
    inBothForms("data{vem{ve_quota{" + kLiveQuota + "}}}", [](KRAMessageIterator* cursor) {
        KRAVEQuota quota;
        // A fresh answer has veid 2147483647 until it is parsed.
        EXPECT_EQ(2147483647, quota.veid);
        // The answer is read from the ve_quota element under vem.
        EXPECT_EQ(0, KRAVEQuotaParser(quota).parse(nullptr, cursor));
        EXPECT_EQ(5, quota.veid);
        EXPECT_EQ(3, quota.quotaugidlimit.cur);
    });
    inBothForms("data{vem{" + kLiveQuota + "}}", [](KRAMessageIterator* cursor) {
        KRAVEQuota quota;
        // Without a ve_quota element, the answer fails.
        EXPECT_EQ(-1, KRAVEQuotaParser(quota).parse(nullptr, cursor));
    });

    struct Row {
        const char* name;
        std::string block;
        bool logForm, softRequired;
        int result;
        int64_t soft, min, total;
    } rows[] = {
        {"live", "hard=4,soft=3,total=9", false, true, 0, 3, INT64_MAX, 9},
        {"live, soft optional and missing", "hard=4", false, false, 0, 0, INT64_MAX, 0},
        {"live, soft required and missing", "hard=4", false, true, -1, 0, INT64_MAX, 0},
        {"log", "hard=4,soft=3,avg=1,min=-5,max=2", true, true, 0, 3, -5, 0},
        {"log without avg", "hard=4,soft=3,min=1,max=2", true, false, -1, 3, INT64_MAX, 0},
        {"live ignores the log values", "hard=4,min=1", false, false, 0, 0, INT64_MAX, 0},
    };
    // The rows show that live reads total, that a negative min=-5 is taken in the log form, and
    // that the last row's min=1 is ignored by the live form.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inBothForms("data{vem{limit{" + row.block + "}}}", [&](KRAMessageIterator* cursor) {
            // parseQuotaLimits is given a cursor on the limit block itself.
            ASSERT_EQ(0, cursor->seek(idOf("limit")));
            KRAQuotaLimits limits;
            // logForm picks which values are read, and softRequired decides whether a missing soft
            // fails.
            EXPECT_EQ(row.result, KRAVEQuotaParser::parseQuotaLimits(limits, cursor, row.logForm,
                                                                     row.softRequired));
            // hard is read first and kept even when the call fails later.
            EXPECT_EQ(4, limits.hard);
            EXPECT_EQ(row.soft, limits.soft);
            // In "log without avg", min=1 is present yet min stays INT64_MAX. The missing avg
            // fails the read before min is taken, while soft 3 was already stored.
            EXPECT_EQ(row.min, limits.min);
            EXPECT_EQ(row.total, limits.total);
        });
    }
}

TEST(QuotaParsersTest, ResourceCounters)
{
    typedef RecordCase<KRAUBCStatsParser> Case;
    std::vector<Case> cases;
    // Every case below is added once for each form.
    for (bool form : {LIVE, LOG}) {
        // The second counter has no max or min, and both forms read it, so neither form requires
        // them in a counter.
        cases.push_back({"complete", form,
                         "veid=5," + kCounter + ",ubc{id=kmemsize,fails=0,hard=1,soft=1}," +
                             kMemory + "," + kInterval,
                         0, [](const KRAUBCStats& r) {
                             EXPECT_EQ(5, r.info.veid);
                             ASSERT_EQ(2u, r.info.counters.size());
                             // Counters keep the order of their ubc blocks.
                             const KRAUBC& first = r.info.counters[0];
                             EXPECT_EQ("numproc", first.id);
                             EXPECT_EQ(1, first.fails);
                             EXPECT_EQ(100, first.hard);
                             EXPECT_EQ(90, first.stat.soft);
                             EXPECT_EQ(50, first.stat.max);
                             EXPECT_EQ(2, first.stat.min);
                             // A counter without max and min keeps their defaults.
                             EXPECT_EQ(0, r.info.counters[1].stat.max);
                             EXPECT_EQ(INT64_MAX, r.info.counters[1].stat.min);
                             // memory and vmemory are read into their own blocks: soft 7 comes
                             // from memory, min 2 from vmemory.
                             EXPECT_EQ(7, r.info.memory.soft);
                             EXPECT_EQ(2, r.info.vmemory.min);
                         }});
        // A counter lacking soft fails the parse and is not added; the counter before it stays.
        cases.push_back(
            {"counter without soft", form,
             "veid=5," + kCounter + ",ubc{id=x,fails=0,hard=1}," + kMemory + "," + kInterval, -1,
             [](const KRAUBCStats& r) { EXPECT_EQ(1u, r.info.counters.size()); }});
        // memory without min fails in both forms.
        cases.push_back({"memory without min", form,
                         "veid=5," + kCounter +
                             ",memory{max=8,soft=7},vmemory{max=9,min=2,soft=8}," + kInterval,
                         -1, nullptr});
        cases.push_back(
            {"without veid", form, kCounter + "," + kMemory + "," + kInterval, -1, nullptr});
    }
    // What the live form needs, the stored form may leave out.
    auto empty = [](const KRAUBCStats& r) {
        EXPECT_TRUE(r.info.counters.empty());
        EXPECT_EQ(INT64_MAX, r.info.memory.min);
        EXPECT_EQ(0, r.info.vmemory.soft);
    };
    cases.push_back({"no ubc", LIVE, "veid=5," + kMemory + "," + kInterval, -1, nullptr});
    cases.push_back({"no ubc", LOG, "veid=5," + kMemory + "," + kInterval, 0, nullptr});
    // The live form also fails when either memory or vmemory is missing.
    cases.push_back({"no memory", LIVE,
                     "veid=5," + kCounter + ",vmemory{max=9,min=2,soft=8}," + kInterval, -1,
                     nullptr});
    cases.push_back({"no vmemory", LIVE,
                     "veid=5," + kCounter + ",memory{max=9,min=2,soft=8}," + kInterval, -1,
                     nullptr});
    // The stored form succeeds with only veid and the interval, leaving counters empty and both
    // memory blocks at their defaults.
    cases.push_back({"nothing but veid", LOG, "veid=5," + kInterval, 0, empty});
    runRecordCases<KRAUBCStatsParser>("ubcs", cases);
}
