// The monitor answer parser on a request kept open (acknowledgement, data
// packets, broken packets, with and without a monitor handler), the "ok"
// parser, the kind tags, and records owned through their common base.
#include "lib/clients-monitor/MonitorTestSupport.h"

#include "lib/RequestTestSupport.h"
#include "lib/clients-monitor/KRAMonitorParsers.h"
#include "lib/request/KRAMonitorHooks.h"
#include "lib/request/vptr_vector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>

using namespace kralibtest;

namespace {

// The records the monitor hook received: their dynamic types, and the
// handler they went to.
struct Delivery {
    // Tests the monitor answer parser on a request kept open by a CaptureConnection.
    // MonitorHooksFilled installs hooks that record each delivered record into a static list. On
    // destruction it restores the previous hook table and clears that list. OpenMonitor posts
    // start_monitor with KRAMonitorDataParser<P>, and its reply() answers packet 0 under target
    // "vem", so every packet goes to the one request. The file also checks KRAOKParser's results,
    // the tag names and numbers including their first creation from threads in a fresh process,
    // and the destruction of records through the KRAMonitorData base.
    const std::type_info* type;
    KRARequestHandler* handler;
    int64_t idle; // of a node CPU record, else -1
};

std::vector<Delivery>& deliveries()
{
    // A function-local static, because the capture-free hook lambdas can reach it only by name.
    // Each user clears it.
    static std::vector<Delivery> seen;
    return seen;
}

class TestMonitorHandler : public RecordingHandler {};

// Fills the monitor hooks while it lives; the test monitor handler is the
// only monitor handler.
struct MonitorHooksFilled {
    // Copies the current hook table before replacing two entries, so the destructor can put it
    // back unchanged.
    MonitorHooksFilled() : saved(KRAMonitorHooks::table())
    {
        // Only TestMonitorHandler counts as a monitor handler, so a plain RecordingHandler takes
        // the path without hooks.
        KRAMonitorHooks::table().isMonitorHandler = [](KRARequestHandler* handler) {
            return dynamic_cast<TestMonitorHandler*>(handler) != nullptr;
        };
        KRAMonitorHooks::table().processData = [](KRARequestHandler* handler,
                                                  const KRAMonitorData& data) {
            const KRAHWCPUStats* cpu = dynamic_cast<const KRAHWCPUStats*>(&data);
            // Stores the cpu idle counter so cases can tell packets apart. Other kinds store -1.
            deliveries().push_back({&typeid(data), handler, cpu ? cpu->cpu.idle : -1});
        };
    }
    ~MonitorHooksFilled()
    {
        KRAMonitorHooks::table() = saved;
        deliveries().clear();
    }
    KRAMonitorHooks saved;
};

// One monitor request with the parser of P, sent through a connection that
// keeps the packet; the test answers it with reply().
template <class P>
class OpenMonitor {
public:
    // The agent has no node. The capture connection holds the start packet, and
    // endCommandWithAnswer must return 0 with the request left open.
    explicit OpenMonitor(KRARequestHandler* handler)
        : state(std::make_shared<CaptureState>()), agent(nullptr)
    {
        agent.connect(new CaptureConnection(state))->async(handler, nullptr);
        KRAMessageIteratorPtr it(agent.beginCommand("start_monitor"));
        EXPECT_EQ(0, agent.endCommandWithAnswer(new KRAMonitorDataParser<P>));
    }
    // Always answers packet 0, the start, wrapped under the "vem" target.
    void reply(const std::string& children) { replyTo(*state, 0, "data{vem{" + children + "}}"); }

    std::shared_ptr<CaptureState> state;
    PingAgent agent;
};

// kInterval comes from the support header. CPU records need it to parse.
const std::string kCpuPacket = "cpu{system=1,user=2,nice=3,idle=4}," + kInterval;

} // namespace

TEST(MonitorDataParserTest, OkParser)
{
    inBothForms("data{vem{ok}}", [](KRAMessageIterator* cursor) {
        // On the same "ok", the parser returns 0 when not kept open and 1001 when kept open, and
        // leaves the cursor on "vem".
        EXPECT_EQ(0, KRAOKParser(false).parse(nullptr, cursor));
        EXPECT_EQ(1001, KRAOKParser(true).parse(nullptr, cursor));
        EXPECT_EQ("vem", cursor->curName());
    });
    inBothForms("data{vem{name}}", [](KRAMessageIterator* cursor) {
        // A child other than "ok" gives -1 in both modes.
        EXPECT_EQ(-1, KRAOKParser(false).parse(nullptr, cursor));
        EXPECT_EQ(-1, KRAOKParser(true).parse(nullptr, cursor));
    });
}

TEST(MonitorDataParserTest, DeliveriesOfOneRequest)
{
    MonitorHooksFilled hooks;
    Ref<TestMonitorHandler> handler(new TestMonitorHandler);
    handler->copy();
    {
        OpenMonitor<KRAHWCPUStatsParser> monitor(handler.get());
        // The acknowledgement makes no record, even with data beside it.
        monitor.reply("ok");
        monitor.reply("ok," + kCpuPacket);
        EXPECT_TRUE(deliveries().empty());
        // Every data packet is one record, and the request stays open.
        monitor.reply(kCpuPacket);
        monitor.reply("cpu{system=1,user=2,nice=3,idle=9}," + kInterval);
        // The idle values 4 and 9 show both packets reached the hook in arrival order.
        ASSERT_EQ(2u, deliveries().size());
        EXPECT_EQ(typeid(KRAHWCPUStats), *deliveries()[0].type);
        EXPECT_EQ(handler.get(), deliveries()[0].handler);
        EXPECT_EQ(4, deliveries()[0].idle);
        EXPECT_EQ(9, deliveries()[1].idle);
        // Records go through the hook, not the handler, so the handler's log holds only "start".
        EXPECT_EQ("start", handler->joined());
        // A broken packet reaches no handler and ends the request broken.
        monitor.reply("cpu{system=1}," + kInterval);
        EXPECT_EQ(2u, deliveries().size());
        EXPECT_EQ("start error:-5:Can't parse kragent message finish", handler->joined());
    }
    // The request's reference is gone with the monitor, leaving only the case's handler alive.
    EXPECT_EQ(1, liveRecorders());
}

TEST(MonitorDataParserTest, WithoutMonitorHandlerRecordsAreDropped)
{
    // No hooks at all, then hooks that do not count the handler as a monitor.
    for (bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "hooks filled" : "hooks empty");
        // Holds null in the pass without hooks, so the default table stays in place.
        std::unique_ptr<MonitorHooksFilled> hooks(filled ? new MonitorHooksFilled : nullptr);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        OpenMonitor<KRAHWCPUStatsParser> monitor(handler.get());
        // The data packet is parsed and the request stays open, but without a monitor handler no
        // record is handed on.
        monitor.reply(kCpuPacket);
        EXPECT_EQ("start", handler->joined()); // 1001: still open
        EXPECT_TRUE(deliveries().empty());
        // "ok" followed by another child still counts as the acknowledgement; "name" alone is
        // broken.
        monitor.reply("ok,name");
        EXPECT_EQ("start", handler->joined());
        monitor.reply("name");
        EXPECT_EQ("start error:-5:Can't parse kragent message finish", handler->joined());
    }
}

namespace {

// One live data section of P's kind. With the interval appended when the
// kind has one, the packet hands on exactly one record of that kind; without
// an interval the kinds that have one reject the record.
template <class P>
void expectOneDelivery(const std::string& data, bool hasInterval)
{
    SCOPED_TRACE(typeid(P).name());
    // Cleared here because each call shares the list with the other kinds in the same test.
    deliveries().clear();
    Ref<TestMonitorHandler> handler(new TestMonitorHandler);
    handler->copy();
    OpenMonitor<P> monitor(handler.get());
    monitor.reply(hasInterval ? data + "," + kInterval : data);
    ASSERT_EQ(1u, deliveries().size());
    EXPECT_EQ(typeid(typename P::Record), *deliveries()[0].type);
    EXPECT_EQ("start", handler->joined());
    // An error packet ends the request with its own code and message and hands on no record.
    monitor.reply("error{code=5,message=stop}");
    EXPECT_EQ(1u, deliveries().size());
    EXPECT_EQ("start error:5:stop finish", handler->joined());

    // Parses the same section without the interval, through makeParser in its open mode. Kinds
    // with an interval must return -1, and kinds without one return 0.
    inBothForms("data{vem{" + data + "}}", [&](KRAMessageIterator* cursor) {
        typename P::Record record;
        EXPECT_EQ(hasInterval ? -1 : 0, makeParser<P>(record, true).parse(nullptr, cursor));
    });
}

} // namespace

TEST(MonitorDataParserTest, EveryLiveKindAndItsInterval)
{
    MonitorHooksFilled hooks;
    // Sections shared by several kinds below.
    const std::string transfer = "transfer{input{bytes=1},output{bytes=2}}";
    const std::string counters = "system=1,user=2,nice=3,idle=4";
    const std::string summary = "users=1,uptime=2,processes{run=1,zombie=0,sleep=0,idle=0,"
                                "uninterrupt=0,stopped=0,total=1}";
    const std::string load = "load_avg{l1{cur=1},l2{cur=2},l3{cur=3}}";
    expectOneDelivery<KRAHWCPUStatsParser>("cpu{" + counters + "}", true);
    expectOneDelivery<KRAHWNetStatsParser>("iface{name=eth0," + transfer + "}", true);
    expectOneDelivery<KRAHWDiskStatsParser>(
        "partition{name=root,diskspace{cur=1,total=2},diskinodes{cur=1,total=2}}", true);
    expectOneDelivery<KRAHWLoadAvgStatsParser>(load, true);
    expectOneDelivery<KRAHWMemoryStatsParser>("memory{cur=1,total=2}", true);
    expectOneDelivery<KRAVECPUStatsParser>("veid=1,cpu{starvation=0," + counters + "}", true);
    expectOneDelivery<KRAVENetStatsParser>("veid=1", true);
    expectOneDelivery<KRAVEDiskQuotaStatsParser>(
        "veid=1,diskinodes{cur=1,hard=2,soft=2},diskspace{cur=1,hard=2,soft=2},"
        "quotaugidlimit{cur=1,hard=2}",
        true);
    expectOneDelivery<KRAVELoadAvgStatsParser>("veid=1," + load, true);
    expectOneDelivery<KRAUBCStatsParser>("veid=1,ubc{id=a,fails=0,hard=1,soft=1},memory{max=1,"
                                         "min=1,soft=1},vmemory{max=1,min=1,soft=1}",
                                         true);
    // These three kinds take no interval, so the section is sent bare.
    expectOneDelivery<KRASystemInfoStatsParser>(summary, false);
    expectOneDelivery<KRASEMEventParser>("event{service=a,status=1,veid=1}", false);
    expectOneDelivery<KRAProcessInfoStatsParser>("ps_info{veid=1,process{pid=1}}", false);
}

TEST(MonitorTagTest, NamesAndNumbers)
{
    const KRAMonitorTag* tags[] = {
        &KRAHWCPUStats::TAG(),     &KRAHWNetStats::TAG(),       &KRAHWDiskStats::TAG(),
        &KRAHWLoadAvgStats::TAG(), &KRAHWMemoryStats::TAG(),    &KRAVECPUStats::TAG(),
        &KRAVENetStats::TAG(),     &KRAVEDiskQuotaStats::TAG(), &KRAVELoadAvgStats::TAG(),
        &KRAUBCStats::TAG(),       &KRASystemInfoStats::TAG(),  &KRAVEStatusEvents::TAG(),
        &KRAVEAlerts::TAG(),
    };
    const char* names[] = {"hw_cpu",      "hw_net",    "hw_disk",  "hw_load_avg", "hw_memory",
                           "ve_cpu",      "ve_net",    "ve_quota", "ve_load_avg", "ubcs",
                           "system_info", "ve_status", "alerts"};
    // The 13 tags match the names in order. Each number must equal idOf of its name and be
    // non-zero.
    for (size_t i = 0; i < 13; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(names[i], tags[i]->first);
        EXPECT_EQ(idOf(names[i]), tags[i]->second);
        EXPECT_NE(0, tags[i]->second);
    }
    // Fixed numbers for three names; TAG() returns the same object on every call.
    EXPECT_EQ(1228, KRAHWCPUStats::TAG().second);
    EXPECT_EQ(1512, KRAUBCStats::TAG().second);
    EXPECT_EQ(1001, KRAVEAlerts::TAG().second);
    EXPECT_EQ(&KRAUBCStats::TAG(), &KRAUBCStats::TAG());
}

TEST(MonitorTagChild, FirstCallsFromThreads)
{
    // Runs only inside the child process, so the threads below make the first call to TAG() there.
    if (!kratest::enteredFreshProcess())
        GTEST_SKIP();
    std::vector<const KRAMonitorTag*> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([t, &seen] { seen[t] = &KRAVEDiskQuotaStats::TAG(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const KRAMonitorTag* tag : seen) {
        EXPECT_EQ(seen[0], tag);
        EXPECT_STREQ("ve_quota", tag->first);
        EXPECT_EQ(1580, tag->second);
    }
}

TEST(MonitorTagTest, FirstCallsFromThreads)
{
    // Starts the child test in a fresh process and expects exit status 0.
    EXPECT_EQ(0, kratest::runInFreshProcess("MonitorTagChild.FirstCallsFromThreads"));
}

TEST(MonitorRecordsTest, OwnedThroughTheCommonBase)
{
    // Every kind with its lists and texts filled; LeakSanitizer reports any
    // record not destroyed as its own kind.
    vptr_vector<KRAMonitorData> records;
    // Kinds with lists or strings get long contents. Destroying them as the base would then leave
    // leaks if the right destructors did not run.
    auto* disk = new KRAHWDiskStats;
    disk->partitions.resize(3);
    disk->partitions[0].name.assign(100, 'p');
    records.push_back(disk);
    auto* net = new KRAHWNetStats;
    net->classes.resize(2);
    net->classes[0].key.assign(100, 'n');
    records.push_back(net);
    auto* veNet = new KRAVENetStats;
    veNet->classes.resize(2);
    records.push_back(veNet);
    auto* ubcs = new KRAUBCStats;
    ubcs->info.counters.resize(2);
    ubcs->info.counters[0].id.assign(100, 'u');
    records.push_back(ubcs);
    auto* alerts = new KRAVEAlerts;
    alerts->alert.id.assign(100, 'a');
    records.push_back(alerts);
    auto* sem = new KRASEMEvent;
    sem->events.resize(2);
    records.push_back(sem);
    auto* processes = new KRAProcessInfoStats;
    processes->processes.resize(2);
    processes->processes[0].params["cmd"].assign(100, 'c');
    records.push_back(processes);
    for (KRAMonitorData* plain : std::initializer_list<KRAMonitorData*>{
             new KRAHWCPUStats, new KRAHWLoadAvgStats, new KRAHWMemoryStats, new KRAVECPUStats,
             new KRAVEDiskQuotaStats, new KRAVELoadAvgStats, new KRASystemInfoStats,
             new KRAVEStatusEvents})
        records.push_back(plain);
    // Seven filled kinds plus eight plain ones.
    EXPECT_EQ(15u, records.size());
    // A default-made alert has veid and type adding to zero.
    EXPECT_EQ(0, alerts->alert.veid + alerts->alert.type);
}
