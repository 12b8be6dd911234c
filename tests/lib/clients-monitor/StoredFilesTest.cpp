// The two file-based retrievals against a test node with two links: the
// stored statistics log and the operations history, each asked of "dbm",
// downloaded through file transfer on the link that answered and read into
// the caller's list.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/clients-monitor/MonitorTestSupport.h"
#include "support/TestSupport.h"

#include "connection/KRAAsyncConnection.h"
#include "lib/clients-monitor/KRADBMAgent.h"
#include "lib/clients-monitor/KRAOperationsAgent.h"
#include "lib/clients-monitor/KRAStatsRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// A node with two links that gives each new request the other one, so a
// test sees which link each request used.
class TwoLinkNode : public TestHWNode {
public:
    TwoLinkNode() : TestHWNode("two links") {}
    // Makes both pipes on first use, then gives each call a new connection over pipe m_next modulo
    // 2, so requests go to links 0, 1, 0 and so on.
    KRAAsyncConnection* getAsyncConnection(bool) override
    {
        // The lock keeps pipe creation and the m_next counter consistent when connections are
        // asked for concurrently.
        std::lock_guard<std::mutex> guard(m_linkLock);
        while (m_links.size() < 2) {
            KRAPipe* pipe = createPipe();
            // If a pipe cannot be made no connection is returned; pipes already made stay for the
            // next call.
            if (!pipe)
                return nullptr;
            m_links.push_back(pipe);
        }
        // The connection is new on each call, while the two pipes are shared by all of them.
        return new KRAAsyncConnection(m_links[m_next++ % 2]);
    }

protected:
    // The pipes are destroyed only together with the node.
    ~TwoLinkNode() override
    {
        for (KRAPipe* pipe : m_links)
            pipe->destroy();
    }

private:
    std::mutex m_linkLock;
    std::vector<KRAPipe*> m_links;
    // Counts the connections handed out; its value modulo 2 picks the next link.
    size_t m_next = 0;
};

// One valid stored hw_cpu record with the shared interval, from which the log files are built.
const std::string kStoredCpu = "hw_cpu{cpu{system=1,user=2,nice=3,idle=4}," + kInterval + "}";

// The bytes of a file holding tree, in the binary or the text form.
std::string fileBytes(const std::string& tree, bool text)
{
    // An unbuildable tree gives an empty string.
    HeldMessage message(TreeBuilder::packet(tree), releaseMessage);
    if (!message)
        return std::string();
    // Text form: the buffer from toText is copied and freed, and a null result gives empty bytes.
    if (text) {
        char* chars = message->toText();
        std::string out(chars ? chars : "");
        free(chars);
        return out;
    }
    char* bytes = nullptr;
    int length = 0;
    // Binary form: decode fills an allocated buffer and its length; if it fails, empty bytes are
    // returned.
    if (message->decode(&bytes, &length) != 0)
        return std::string();
    std::string out(bytes, static_cast<size_t>(length));
    free(bytes);
    return out;
}

class StoredFilesTest : public ::testing::Test {
protected:
    // The node serves files from the temp dir, so files written by storeFile are the ones the file
    // transfer reads.
    StoredFilesTest() { node->script().serveFiles({dir.path(), {}, std::string()}); }

    // Runs call with a fresh pending handler; the handler's events once it
    // finished ("not sent" when the call refused).
    std::string run(const std::function<int()>& call,
                    const std::function<void(KRARequestHandler*)>& pend)
    {
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        // pend attaches the handler to the agent before call runs, so the request's events reach
        // it.
        pend(handler.get());
        // A nonzero return means nothing went out; the events recorded so far come back behind a
        // "not sent" prefix.
        if (call() != 0)
            return "not sent: " + handler->joined();
        // Waits up to 10000 for a finish event; the joined events are returned whether it came or
        // not.
        eventually([&] { return handler->joined().find("finish") != std::string::npos; }, 10000);
        return handler->joined();
    }
    std::string getLog(const std::string& kind = "hw_cpu")
    {
        KRALogInfo info;
        info.classes.push_back(KRALogClass(kind));
        // Records collect in the fixture's list across calls; tests clear it when they need a
        // fresh start.
        return run([&] { return dbm.getLog(info, &records, -1); },
                   [&](KRARequestHandler* handler) { dbm.async(handler, nullptr); });
    }
    std::string getOps()
    {
        return run([&] { return ops.getOps(KRAOpsGetOptions(), &operations); },
                   [&](KRARequestHandler* handler) { ops.async(handler, nullptr); });
    }
    void answerPath(const std::string& command, const std::string& file)
    {
        // file is the name given to storeFile, not a full path.
        node->script().set("dbm", command,
                           DirectorAnswer::reply("data{dbm{log_path=" + file + "}}"));
    }
    void storeFile(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(kratest::writeFile(dir.file(name), bytes));
    }
    int onLink(size_t link, const std::string& target, const std::string& command)
    {
        // The number of times the director on that link saw target's command.
        return node->directorAt(link).count(target, command);
    }

    kratest::TempDir dir;
    Ref<TwoLinkNode> node{new TwoLinkNode};
    KRADBMAgent dbm{node.get()};
    KRAOperationsAgent ops{node.get()};
    vptr_vector<KRAMonitorData> records;
    std::vector<KRARequestProgressData> operations;
};

// The events of a full successful log retrieval: path, size and read steps, then ok and finish.
const std::string kLogOk = "start progress:get log path progress:get log file size "
                           "progress:read log file ok finish";
const std::string kParseError = "error:-5:Can't parse kragent message";

} // namespace

TEST_F(StoredFilesTest, LogRecordsAppendedInFileOrderOnTheAnsweringLink)
{
    // The same log is read from a binary file and from a text file.
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        // Two earlier records show that new ones are appended after them.
        records.clear();
        records.push_back(new KRAHWCPUStats);
        records.push_back(new KRAHWCPUStats);
        // Three records with ok between them: only the records are added, and only the third has
        // system=7.
        storeFile("log",
                  fileBytes("data{dbm{" + kStoredCpu + "," + kStoredCpu + ",ok," +
                                "hw_cpu{cpu{system=7,user=2,nice=3,idle=4}," + kInterval + "}}}",
                            text));
        answerPath("get_log", "log");
        EXPECT_EQ(kLogOk, getLog());
        ASSERT_EQ(5u, records.size());
        // Index 4 is the third file record, with system=7, and index 2 is the first, so file order
        // is kept.
        EXPECT_EQ(7, static_cast<KRAHWCPUStats*>(records[4])->cpu.system);
        EXPECT_EQ(1, static_cast<KRAHWCPUStats*>(records[2])->cpu.system);
    }
    // Every get_log went out on one link, and the file steps followed it.
    for (size_t link : {0, 1}) {
        // Links alternate per request, so either link may have asked get_log; each link's get_size
        // and read counts must match its get_log count.
        int asked = onLink(link, "dbm", "get_log");
        EXPECT_EQ(asked, onLink(link, "file_transfer", "get_size"));
        EXPECT_EQ(asked, onLink(link, "file_transfer", "read"));
    }
}

TEST_F(StoredFilesTest, LogFilesThatEndWithoutRecordsOrWithAnError)
{
    const std::string broken = "hw_cpu{cpu{system=1,user=2,nice=3}," + kInterval + "}";
    struct Row {
        const char* name;
        std::string bytes;
        std::string events;
    } rows[] = {
        {"records of another kind", fileBytes("data{dbm{hw_net{ok}}}", false), kLogOk},
        {"first record without children", fileBytes("data{dbm{hw_cpu," + kStoredCpu + "}}", true),
         kLogOk},
        {"not a message", "not a message",
         "start progress:get log path "
         "progress:get log file size progress:read log file " +
             kParseError + " finish"},
        {"no dbm", fileBytes("data{ok}", false), ""},
        {"no data", fileBytes("ok", true), ""},
        // Nothing to read: the read of no bytes is itself refused.
        {"empty file", "",
         "start progress:get log path progress:get log file size " + kParseError + " finish"},
        {"second record broken", fileBytes("data{dbm{" + kStoredCpu + "," + broken + "}}", false), ""},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty events entry stands for the events of the "not a message" row, rows[2].
        if (row.events.empty())
            row.events = rows[2].events;
        records.clear();
        records.push_back(new KRAHWCPUStats);
        records.push_back(new KRAHWCPUStats);
        KRAMonitorData* first = records[0];
        storeFile("log", row.bytes);
        answerPath("get_log", "log");
        EXPECT_EQ(row.events, getLog());
        // Whatever the file holds, the two earlier records stay and nothing is added; the first
        // pointer shows they were not replaced.
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ(first, records[0]);
    }
}

TEST_F(StoredFilesTest, LogStepFailuresEndTheRun)
{
    // An error from dbm is passed on with its code and text and ends the run before any progress.
    node->script().set("dbm", "get_log", DirectorAnswer::error(12, "no log"));
    EXPECT_EQ("start error:12:no log finish", getLog());
    // A path with no stored file fails after the path step, with code 1 and the path as its text.
    answerPath("get_log", "missing");
    EXPECT_EQ("start progress:get log path error:1:missing finish", getLog());
    // thenClose closes the link after the reply, so the size step gets the closed-connection
    // error.
    node->script().set("dbm", "get_log",
                       DirectorAnswer::reply("data{dbm{log_path=log}}").thenClose());
    storeFile("log", fileBytes("data{dbm{" + kStoredCpu + "}}", false));
    EXPECT_EQ("start progress:get log path error:-4:Connection to kragent was closed finish",
              getLog());
    EXPECT_TRUE(records.empty());
    // A system_info log is refused before anything is sent, with -6.
    EXPECT_EQ("not sent: start error:-6:Invalid parameters was specified finish",
              getLog("system_info"));
}

TEST_F(StoredFilesTest, OperationsAppendedOnTheAnsweringLink)
{
    // One earlier entry shows operations are appended, not replaced.
    operations.resize(1);
    operations[0].id = "earlier";
    // ok is skipped, and a bare progress still gives an entry, holding defaults, so four entries
    // result.
    storeFile("ops", fileBytes("data{progress{id=a,op=ve_start,percent=5},ok,progress{id=b},"
                               "progress}",
                               true));
    answerPath("get_ops", "ops");
    EXPECT_EQ("start ok finish", getOps());
    ASSERT_EQ(4u, operations.size());
    EXPECT_EQ("earlier", operations[0].id);
    EXPECT_EQ("a", operations[1].id);
    EXPECT_EQ("ve_start", operations[1].op);
    EXPECT_EQ(5, operations[1].percent);
    EXPECT_EQ("b", operations[2].id);
    EXPECT_EQ("", operations[3].id);
    EXPECT_EQ(0, operations[3].percent);
    EXPECT_TRUE(operations[3].veids.empty());
    for (size_t link : {0, 1}) {
        int asked = onLink(link, "dbm", "get_ops");
        EXPECT_EQ(asked, onLink(link, "file_transfer", "get_size"));
        EXPECT_EQ(asked, onLink(link, "file_transfer", "read"));
    }

    // An empty file is read once and is no operations file.
    storeFile("ops", "");
    // An empty ops file fails to parse and adds nothing.
    EXPECT_EQ("start " + kParseError + " finish", getOps());
    EXPECT_EQ(4u, operations.size());
    // Two reads in all: one for the first ops file and one for the empty one.
    EXPECT_EQ(2, onLink(0, "file_transfer", "read") + onLink(1, "file_transfer", "read"));

    node->script().set("dbm", "get_ops", DirectorAnswer::error(7, "no"));
    EXPECT_EQ("start error:7:no finish", getOps());
    // A null list is refused before anything is sent.
    EXPECT_EQ("not sent: start error:-6:Invalid parameters was specified finish",
              run([&] { return ops.getOps(KRAOpsGetOptions(), nullptr); },
                  [&](KRARequestHandler* handler) { ops.async(handler, nullptr); }));
}

// A log of 1000 records read whole.
TEST_F(StoredFilesTest, LargeLogReadWhole)
{
    // 1000 records in one binary file, all of which must arrive in one retrieval.
    std::string tree = "data{dbm{";
    for (int i = 0; i < 1000; ++i)
        tree += (i ? "," : "") + kStoredCpu;
    storeFile("log", fileBytes(tree + "}}", false));
    answerPath("get_log", "log");
    EXPECT_EQ(kLogOk, getLog());
    EXPECT_EQ(1000u, records.size());
}

// Many retrievals at once on one node: each caller hears exactly one finish,
// and every file read is framed exactly while other answers queue behind it
// on the same link.
TEST_F(StoredFilesTest, ConcurrentRetrievalsFinishOnce)
{
    std::string tree = "data{dbm{";
    for (int i = 0; i < 1000; ++i)
        tree += (i ? "," : "") + kStoredCpu;
    storeFile("log", fileBytes(tree + "}}", false));
    answerPath("get_log", "log");
    // All 50 requests are sent on one agent before any of them is awaited.
    const int kRuns = 50;
    std::vector<vptr_vector<KRAMonitorData>> lists(kRuns);
    std::vector<Ref<RecordingHandler>> handlers;
    KRALogInfo info;
    info.classes.push_back(KRALogClass("hw_cpu"));
    for (int i = 0; i < kRuns; ++i) {
        handlers.emplace_back(new RecordingHandler);
        handlers.back()->copy();
        // The agent returned by async carries this handler, so each getLog has its own handler and
        // list.
        ASSERT_EQ(0, dbm.async(handlers.back().get(), nullptr)->getLog(info, &lists[i], -1));
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        // Each handler must show exactly kLogOk, so a second finish or a mixed-up event would
        // break the equality.
        EXPECT_TRUE(eventually(
            [&] { return handlers[i]->joined().find("finish") != std::string::npos; }, 60000));
        EXPECT_EQ(kLogOk, handlers[i]->joined());
        EXPECT_EQ(1000u, lists[i].size());
    }
}
