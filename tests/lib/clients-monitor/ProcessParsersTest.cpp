// The process table of the process query and process monitor, and the
// service-event report.
#include "lib/clients-monitor/MonitorTestSupport.h"

#include "lib/clients-monitor/KRAProcessParsers.h"

#include <gtest/gtest.h>

using namespace kralibtest;

namespace {

// Parameter values as the tree writes them; rewriteParams turns them into
// the message's data values.
const std::string kShell = "sh";
const std::string kRoot = "root";
const std::string kArgs = "-c x";

// Every "param" value of every process below ps_info becomes a data value
// (Base64 in the text form of the message) holding the same bytes.
void rewriteParams(KRAMessage* message)
{
    // Walks to data, the reply element, ps_info and then each process. When any of these is
    // missing, the message is left as built.
    KRAMessageIteratorPtr at(message->newIterator());
    if (at->seek("data") != 0 || at->firstChild() != 0 || at->seek(idOf("ps_info")) != 0 ||
        at->firstChild(idOf("process")) != 0)
        return;
    do {
        // A process without param is skipped. Continue in a do-while still runs the loop
        // condition, so the cursor moves on to the next process.
        if (at->firstChild(idOf("param")) != 0)
            continue;
        do {
            std::string text;
            // The value read as text is written back as data, so the tree's plain strings become
            // the bytes the parser reads.
            ASSERT_EQ(0, at->getValue(&text, 0));
            ASSERT_EQ(0, at->putValueBase64(text, 0));
        } while (at->nextSibling(idOf("param")) == 0);
        // Goes back from the last param to its process, so nextSibling looks for the next process
        // and not the next param.
        at->seekUp();
    } while (at->nextSibling(idOf("process")) == 0);
}

// Reads the children of the reply element into info (prefilled by the
// caller) with the answer parser; then with the monitor's record parser
// into a fresh report, whose result must be the same.
int readTable(const std::string& children, KRAProcessInfo& info)
{
    int result = 0;
    // Each form starts from the caller's prefilled info, so both runs read onto the same entries.
    KRAProcessInfo start = info;
    inBothForms(
        "data{proc{" + children + "}}",
        [&](KRAMessageIterator* cursor) {
            info = start;
            // A second cursor for the stats parser, made before the answer parser runs on cursor.
            KRAMessageIteratorPtr copy(cursor->newIterator());
            result = KRAProcessInfoParser(info).parse(nullptr, cursor);
            KRAProcessInfoStats report;
            EXPECT_EQ(result, KRAProcessInfoStatsParser(report).parse(nullptr, copy.get()));
            // The answer parser appends to the prefilled entries, while the report starts empty.
            // With one prefilled entry and two processes read, info holds three and the report
            // two.
            EXPECT_EQ(info.processes.size(), report.processes.size() + start.processes.size());
        },
        rewriteParams);
    // The result and the info left behind are those of the wire copy, the last form run.
    return result;
}

} // namespace

TEST(ProcessParsersTest, Table)
{
    // Three ids: the n-th param of a process is stored under the n-th id.
    const std::string ids = "param_id=cmd,param_id=user,param_id=args";
    struct Row {
        const char* name;
        std::string psInfo;
        int result;
        std::vector<std::map<std::string, std::string>> params; // of the processes read
    } rows[] = {
        {"all parameters",
         "veid=3," + ids + ",process{pid=10,param=" + kShell + ",param=" + kRoot +
             ",param=" + kArgs + "},process{pid=11}",
         0,
         {{{"cmd", "sh"}, {"user", "root"}, {"args", "-c x"}}, {}}},
        {"fewer values than ids",
         "veid=3," + ids + ",process{pid=10,param=" + kShell + "}",
         0,
         {{{"cmd", "sh"}}}},
        {"more values than ids: the surplus is dropped",
         "veid=3,param_id=cmd,process{pid=10,param=" + kShell + ",param=" + kRoot + "}",
         0,
         {{{"cmd", "sh"}}}},
        {"repeated id keeps the first value",
         "veid=3,param_id=cmd,param_id=cmd,process{pid=10,param=" + kShell + ",param=" + kRoot +
             "}",
         0,
         {{{"cmd", "sh"}}}},
        {"values without ids",
         "veid=3,process{pid=10},process{pid=11,param=" + kShell + "}",
         -1,
         {{}}},
        {"no processes", "veid=3," + ids, 0, {}},
        {"process without pid",
         "veid=3," + ids + ",process{pid=1},process{param=" + kShell + "}",
         -1,
         {{}}},
        {"without veid", ids, -1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAProcessInfo info;
        info.processes.resize(1); // entries already there are kept
        EXPECT_EQ(row.result, readTable("ps_info{" + row.psInfo + "}", info));
        // Processes read before a failure stay. In "values without ids", pid 10 is kept with no
        // params before pid 11's param fails, so info holds 1 + 1 entries.
        ASSERT_EQ(1 + row.params.size(), info.processes.size());
        for (size_t i = 0; i < row.params.size(); ++i)
            EXPECT_EQ(row.params[i], info.processes[1 + i].params);
    }

    KRAProcessInfo info;
    info.veid = 9;
    // A reply without ps_info reads as success and leaves veid and the table as they were.
    EXPECT_EQ(0, readTable("ok", info));
    EXPECT_EQ(9, info.veid);
    EXPECT_TRUE(info.processes.empty());

    // The same info is read again: veid is replaced, and the one process read is appended to the
    // now empty table.
    EXPECT_EQ(0,
              readTable("ps_info{veid=4,param_id=cmd,process{pid=12,param=" + kShell + "}}", info));
    EXPECT_EQ(4, info.veid);
    ASSERT_EQ(1u, info.processes.size());
    EXPECT_EQ(12, info.processes[0].pid);
}

TEST(ProcessParsersTest, ServiceEvents)
{
    struct Row {
        const char* status;
        bool expected;
    } statuses[] = {{"yes", true}, {"no", true}, {"1", true}, {"0", false}, {"false", false}};
    // "yes", "no" and "1" are expected to read as true, while "0" and "false" read as false.
    for (const Row& row : statuses) {
        SCOPED_TRACE(row.status);
        runRecordCases<KRASEMEventParser>(
            "sem_event", {{"one event", true,
                           std::string("event{service=krsd,status=") + row.status + ",veid=5}", 0,
                           [&](const KRASEMEvent& r) {
                               ASSERT_EQ(1u, r.events.size());
                               EXPECT_EQ("krsd", r.events[0].service);
                               EXPECT_EQ(row.expected, r.events[0].status);
                               EXPECT_EQ(5, r.events[0].veid);
                           }}});
    }
    typedef RecordCase<KRASEMEventParser> Case;
    // Failing cases keep events already read: in the third case the second event lacks veid, yet
    // the first stays.
    std::vector<Case> cases = {
        {"empty status is false", true,
         "event{service=a,status,veid=1},event{service=b,status=on,veid=2}", 0,
         [](const KRASEMEvent& r) {
             ASSERT_EQ(2u, r.events.size());
             EXPECT_FALSE(r.events[0].status);
             EXPECT_TRUE(r.events[1].status);
         }},
        {"no event", true, "ok", -1, nullptr},
        {"second event without veid", true,
         "event{service=a,status=1,veid=1},event{service=b,status=1}", -1,
         [](const KRASEMEvent& r) { EXPECT_EQ(1u, r.events.size()); }},
        {"event without status", true, "event{service=a,veid=1}", -1, nullptr},
    };
    runRecordCases<KRASEMEventParser>("sem_event", cases);
    EXPECT_EQ(2147483647, KRASEMEvent::Event().veid);
    EXPECT_FALSE(KRASEMEvent::Event().status);
}

TEST(ProcessParsersTest, ParamValuesAreData)
{
    // A text value that is not Base64 in the text form is unreadable data.
    KRAProcessInfo info;
    // Both forms give -1, the built one too, as the param is never written as data here.
    inBothForms("data{proc{ps_info{veid=1,param_id=cmd,process{pid=1,param=sh}}}}",
                [&](KRAMessageIterator* cursor) {
                    EXPECT_EQ(-1, KRAProcessInfoParser(info).parse(nullptr, cursor));
                });
    // Bytes that are no text survive unchanged; the identifiers are plain.
    std::string bytes("a\0b\xff", 4);
    // The param id c=d is used as the map key exactly as written.
    inBothForms(
        "data{proc{ps_info{veid=1,param_id=c=d,process{pid=1,param}}}}",
        [&](KRAMessageIterator* cursor) {
            KRAProcessInfo read;
            ASSERT_EQ(0, KRAProcessInfoParser(read).parse(nullptr, cursor));
            ASSERT_EQ(1u, read.processes.size());
            EXPECT_EQ(bytes, read.processes[0].params["c=d"]);
        },
        [&](KRAMessage* message) {
            // The packet's only param gets the bytes as data before the wire copy is made. Their
            // length is given explicitly, so the NUL inside is kept.
            KRAMessageIteratorPtr at(message->newIterator());
            ASSERT_EQ(0, at->seek("data/proc/ps_info/process/param"));
            ASSERT_EQ(0, at->putValueBase64(bytes, 0));
        });
}
