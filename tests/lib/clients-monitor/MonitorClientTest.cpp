// The periodic monitors against the fake director: the commands they send,
// the callbacks a monitor's handler receives to its end, the delivery of
// records, several monitors and reused handlers, refused starts, and the
// process information client.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"

#include "lib/clients-monitor/KRAMonitorAgent.h"
#include "lib/clients-monitor/KRAMonitorHandler.h"
#include "lib/clients-monitor/KRAProcAgent.h"
#include "lib/clients-monitor/KRAProcessMonitorAgent.h"
#include "lib/clients-monitor/KRAProcessRecords.h"
#include "lib/clients-monitor/KRAQuotaRecords.h"
#include "lib/clients-monitor/KRASEMEventMonitorAgent.h"
#include "lib/clients-monitor/KRAStatsRecords.h"
#include "lib/clients-monitor/KRAStatsValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <typeinfo>

using namespace kralibtest;

namespace {

// Checks the monitor clients against a TestHWNode whose FakeDirector answers each target and
// command as scripted. Each case builds a MonitorBed and starts monitors through KRAMonitorAgent,
// KRASEMEventMonitorAgent, KRAProcessMonitorAgent or KRAProcAgent. It answers the start packets by
// hand with replyTo and compares the handler's EventLog words, in order, with an expected
// sentence. MonitorBed holds a reference on every handler it makes. When it ends, it closes each
// director link and waits until each handler has logged "finish". CaptureNode instead keeps
// packets in a CaptureState, so a case can answer the start itself and then make later posts fail.
const char* const kTimeouted = "The request was timeouted";
const char* const kCancelled = "The request was cancelled";
const char* const kClosed = "Connection to kragent was closed";
const char* const kBroken = "Can't parse kragent message";

// The operators a MonitorBed scripts. Listing one here lets any case stop that monitor without
// scripting its own stop answer.
const char* const kOperators[] = {
    "hw_cpu",   "hw_net",      "hw_disk", "hw_load_avg", "hw_memory",    "ve_cpu",   "ve_net",
    "ve_quota", "ve_load_avg", "ubcs",    "system_info", "process_info", "sem_event"};

// Data records of the statistics kinds carry this interval. kCpuData and kMemoryData append it,
// and the broken-packet row drops the counters but keeps the interval.
const std::string kClientInterval =
    "interval{start_time=2020-01-01T00:00:10+0000,end_time=2020-01-01T00:01:10+0000}";
const std::string kCpuData = "cpu{system=1,user=2,nice=3,idle=4}," + kClientInterval;
const std::string kMemoryData = "memory{cur=1,total=2}," + kClientInterval;

// Wraps children in a director answer. For example, reply("hw_cpu", "ok") gives
// "data{hw_cpu{ok}}". The same form serves for scripted answers and for the expected data of sent
// packets.
std::string reply(const std::string& op, const std::string& children)
{
    return "data{" + op + "{" + children + "}}";
}

// The events of a monitor handler as words: "start", "progress:<message>",
// "ok", "error:<code>:<message>", "finish", and "data" per record, whose
// dynamic types are kept as well.
class EventLog {
public:
    // Locks because handler callbacks can arrive on another thread while a case polls the log with
    // eventually().
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    // Keeps the record's dynamic type beside the "data" word, so cases can check which record
    // class the parser made.
    void noteData(const KRAMonitorData& data)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back("data");
        m_types.push_back(&typeid(data));
    }
    std::string joined()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string text;
        for (const std::string& event : m_events)
            text += (text.empty() ? "" : " ") + event;
        return text;
    }
    int count(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }
    // Returns a copy, so callers can index the result after the lock is released.
    std::vector<const std::type_info*> types()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_types;
    }
    // True once any "finish" was noted; MonitorBed::end and the cases poll this.
    bool finished() { return count("finish") > 0; }

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<const std::type_info*> m_types;
};

// A monitor handler of type Base that records its events in an EventLog.
template <class Base>
class Recorder : public Recording<Base, EventLog> {
public:
    int handleData(const KRAMonitorData& data) override
    {
        this->noteData(data);
        return -1; // of no consequence
    }
};

// Statistics monitors use the KRAMonitorHandler form; service-event monitors need the
// KRASEMEventMonitorHandler form with its service-list stop.
typedef Recorder<KRAMonitorHandler> StatsRecorder;
typedef Recorder<KRASEMEventMonitorHandler> EventRecorder;

// A node whose directors acknowledge every monitor's stop; the tests send
// the acknowledgement of a start themselves when they need it, since a
// handler is only stopped while the loop does not deliver for it. The
// handlers made here are kept until the bed ends, which closes the link and
// waits until every monitor has finished.
class MonitorBed {
public:
    // Start packets get no answer, so each monitor stays waiting until a case acknowledges or
    // fails it. Stops are answered "ok" for every operator.
    MonitorBed() : node(new TestHWNode(""))
    {
        for (const char* op : kOperators) {
            node->script().set(op, "start_monitor", DirectorAnswer::silence());
            node->script().set(op, "stop_monitor", DirectorAnswer::reply(reply(op, "ok")));
        }
    }
    ~MonitorBed() { end(); }

    template <class H = StatsRecorder>
    H* handler()
    {
        H* made = new H;
        made->copy(); // the monitor's own, released by its finish
        // Both halves of the pair are the same object. Release calls destroy() instead of delete,
        // dropping only the bed's reference.
        m_handlers.emplace_back(made, made);
        return made;
    }

    // Closes the links and waits for the monitors to end.
    void end()
    {
        // end() runs both by hand and from the destructor; the node reset below makes the second
        // call a no-op.
        if (!node)
            return;
        // Closing every link ends each monitor still running. A handler that never reaches
        // "finish" fails the expectation, with its log printed.
        for (size_t i = 0; i < node->pipeCount(); ++i)
            node->directorAt(i).closeLink();
        for (auto& held : m_handlers)
            EXPECT_TRUE(eventually([&] { return held.second->finished(); }))
                << held.second->joined();
        // References are dropped only after all handlers have finished, so no callback reaches a
        // destroyed handler.
        m_handlers.clear();
        node.reset();
    }

    // Always link 0. Callers first wait for a packet, so the link exists by then.
    FakeDirector& director() { return node->directorAt(0); }
    // The packets with target and command, in arrival order.
    std::vector<FakeDirector::Packet> sent(const std::string& target, const std::string& command)
    {
        std::vector<FakeDirector::Packet> found;
        // With no pipe opened yet there is no director to ask, so an empty list is returned.
        if (node->pipeCount() == 0)
            return found;
        for (const FakeDirector::Packet& packet : director().packets()) {
            if (packet.target == target && packet.command == command)
                found.push_back(packet);
        }
        return found;
    }
    // Waits for the n-th (from 1) such packet and returns its id.
    std::string waitFor(const std::string& target, const std::string& command, size_t n = 1)
    {
        // Stays empty if the n-th packet never comes. The failing expectation names the target and
        // command.
        std::string id;
        EXPECT_TRUE(eventually([&] {
            std::vector<FakeDirector::Packet> found = sent(target, command);
            if (found.size() < n)
                return false;
            id = found[n - 1].id;
            return true;
        })) << target
            << "/" << command;
        return id;
    }
    // The data of the last packet with target and command.
    std::string lastData(const std::string& target, const std::string& command)
    {
        // Waits for at least one such packet, then takes the newest. This matters when a start and
        // a stop share a target.
        waitFor(target, command);
        std::vector<FakeDirector::Packet> found = sent(target, command);
        return found.empty() ? std::string() : found.back().data;
    }

    Ref<TestHWNode> node;

private:
    struct Release {
        void operator()(KRARequestHandler* handler) const { handler->destroy(); }
    };
    // Each entry holds the owning handle and the same object seen as its EventLog, for the wait in
    // end().
    std::vector<std::pair<std::unique_ptr<KRARequestHandler, Release>, EventLog*>> m_handlers;
};

// The agent is local, so only the handler and the monitor outlive this call. Period 5 with veid 0
// sends "start_monitor{period=5,veid=0}", and veid INT_MAX leaves veid out.
template <class T>
int startStats(MonitorBed& bed, KRARequestHandler* handler, int period, int veid)
{
    KRAMonitorAgent<T> agent(bed.node.get());
    return agent.async(handler, nullptr)->start(period, veid);
}

// The period is always 5. The services, veid and rotation shape the start packet, as the
// SentCommands rows show.
int startEvents(MonitorBed& bed, KRARequestHandler* handler,
                const std::vector<std::string>& services, int veid, bool rotation)
{
    KRASEMEventMonitorAgent agent(bed.node.get());
    return agent.async(handler, nullptr)->start(services, 5, veid, rotation);
}

} // namespace

// Each row runs in a fresh bed. The row's call must return 0, and the data of the last packet with
// the row's target and command must equal the expected reply.
TEST(MonitorClientTest, SentCommands)
{
    struct Row {
        const char* name;
        std::function<int(MonitorBed&)> call;
        const char* target;
        const char* command;
        std::string data;
    };
    // Declared outside the rows because the proc rows capture them by reference as answer targets.
    KRAProcessInfo table;
    KRASystemStats stats;
    // Builds a row whose name and target are the operator, expecting period 5 and veid 0.
    auto stats11 = [](const char* op, std::function<int(MonitorBed&)> call) {
        return Row{op, call, op, "start_monitor", reply(op, "start_monitor{period=5,veid=0}")};
    };
    // Returns a call that starts a process monitor with period 5. The expected rows show veid
    // always sent, even INT_MAX, while key, limit and descending appear only when not defaulted.
    auto process = [](int veid, const std::string& key, int limit, bool descending) {
        return [=](MonitorBed& bed) {
            KRAProcessMonitorAgent agent(bed.node.get());
            return agent.async(bed.handler(), nullptr)->start(5, veid, key, limit, descending);
        };
    };
    std::vector<Row> rows = {
        stats11("hw_cpu",
                [](MonitorBed& b) { return startStats<KRAHWCPUStats>(b, b.handler(), 5, 0); }),
        stats11("hw_net",
                [](MonitorBed& b) { return startStats<KRAHWNetStats>(b, b.handler(), 5, 0); }),
        stats11("hw_disk",
                [](MonitorBed& b) { return startStats<KRAHWDiskStats>(b, b.handler(), 5, 0); }),
        stats11("hw_load_avg",
                [](MonitorBed& b) { return startStats<KRAHWLoadAvgStats>(b, b.handler(), 5, 0); }),
        stats11("hw_memory",
                [](MonitorBed& b) { return startStats<KRAHWMemoryStats>(b, b.handler(), 5, 0); }),
        stats11("ve_cpu",
                [](MonitorBed& b) { return startStats<KRAVECPUStats>(b, b.handler(), 5, 0); }),
        stats11("ve_net",
                [](MonitorBed& b) { return startStats<KRAVENetStats>(b, b.handler(), 5, 0); }),
        stats11(
            "ve_quota",
            [](MonitorBed& b) { return startStats<KRAVEDiskQuotaStats>(b, b.handler(), 5, 0); }),
        stats11("ve_load_avg",
                [](MonitorBed& b) { return startStats<KRAVELoadAvgStats>(b, b.handler(), 5, 0); }),
        stats11("ubcs",
                [](MonitorBed& b) { return startStats<KRAUBCStats>(b, b.handler(), 5, 0); }),
        stats11("system_info",
                [](MonitorBed& b) { return startStats<KRASystemInfoStats>(b, b.handler(), 5, 0); }),
        {"no VE leaves veid out",
         [](MonitorBed& b) { return startStats<KRAHWCPUStats>(b, b.handler(), 7, INT_MAX); },
         "hw_cpu", "start_monitor", reply("hw_cpu", "start_monitor{period=7}")},
        {"process monitor defaults", process(3, "", -1, false), "process_info", "start_monitor",
         reply("process_info", "start_monitor{period=5,veid=3}")},
        {"process monitor sends no VE too", process(INT_MAX, "", -1, false), "process_info",
         "start_monitor", reply("process_info", "start_monitor{period=5,veid=2147483647}")},
        {"process monitor with every element", process(3, "cpu", 0, true), "process_info",
         "start_monitor",
         reply("process_info", "start_monitor{period=5,veid=3,key=cpu,limit=0,descending}")},
        {"event monitor with nothing",
         [](MonitorBed& b) {
             // No services and veid INT_MAX leave only the period in the packet.
             return startEvents(b, b.handler<EventRecorder>(), {}, INT_MAX, false);
         },
         "sem_event", "start_monitor", reply("sem_event", "start_monitor{period=5}")},
        {"event monitor with names, VE and rotation",
         [](MonitorBed& b) {
             // Service names are sent in the given order, duplicates kept, followed by veid and
             // the rotation flag.
             return startEvents(b, b.handler<EventRecorder>(), {"b", "a", "b"}, 0, true);
         },
         "sem_event", "start_monitor",
         reply("sem_event",
               "start_monitor{period=5,service=b,service=a,service=b,veid=0,rotation}")},
        {"stop of a statistics monitor",
         [](MonitorBed& b) {
             StatsRecorder* h = b.handler();
             startStats<KRAHWNetStats>(b, h, 5, 1);
             b.waitFor("hw_net", "start_monitor");
             // The stop uses its own veid argument, 4, not the start's 1.
             return h->stop(4);
         },
         "hw_net", "stop_monitor", reply("hw_net", "stop_monitor{veid=4}")},
        {"stop of an event monitor",
         [](MonitorBed& b) {
             EventRecorder* h = b.handler<EventRecorder>();
             startEvents(b, h, {"a"}, INT_MAX, false);
             b.waitFor("sem_event", "start_monitor");
             return h->stop({"a", "c", "a"}, INT_MAX);
         },
         "sem_event", "stop_monitor",
         reply("sem_event", "stop_monitor{service=a,service=c,service=a}")},
        {"ps_info with every default",
         [&](MonitorBed& b) {
             KRAProcAgent proc(b.node.get());
             // INT_MAX veid, empty key, limit -1 and false send a bare "ps_info" with no braces.
             return proc.ps_info(&table, INT_MAX, "", -1, false);
         },
         "proc", "ps_info", reply("proc", "ps_info")},
        {"ps_info with every element",
         [&](MonitorBed& b) {
             KRAProcAgent proc(b.node.get());
             return proc.ps_info(&table, 2, "pid", 0, true);
         },
         "proc", "ps_info", reply("proc", "ps_info{veid=2,key=pid,limit=0,descending}")},
        {"sys_info of the node",
         [&](MonitorBed& b) {
             KRAProcAgent proc(b.node.get());
             return proc.sys_info(&stats, 0);
         },
         "proc", "sys_info", reply("proc", "sys_info{veid=0}")},
        {"kill without pids",
         [](MonitorBed& b) {
             KRAProcAgent proc(b.node.get());
             // An empty pid list and INT_MAX veid leave only the signal.
             return proc.kill({}, 9, INT_MAX);
         },
         "proc", "kill", reply("proc", "kill{signal=9}")},
        {"kill of pids in order",
         [](MonitorBed& b) {
             KRAProcAgent proc(b.node.get());
             // The veid comes first, then pids in call order, then the signal.
             return proc.kill({30, 4}, 15, 2);
         },
         "proc", "kill", reply("proc", "kill{veid=2,pid=30,pid=4,signal=15}")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MonitorBed bed;
        // The proc commands are synchronous, so they need an answer for the call to return 0.
        for (const char* command : {"ps_info", "sys_info", "kill"})
            bed.node->script().set("proc", command, DirectorAnswer::reply(reply("proc", "ok")));
        EXPECT_EQ(0, row.call(bed));
        EXPECT_EQ(row.data, bed.lastData(row.target, row.command));
        // Everything of a monitor goes on one link.
        EXPECT_EQ(1u, bed.node->pipeCount());
    }
}

namespace {

// A node whose asynchronous connections keep their packets instead of
// sending them, so a test can refuse posts and answer by hand.
class CaptureNode : public TestHWNode {
public:
    KRAAsyncConnection* getAsyncConnection(bool) override { return new CaptureConnection(state); }
    std::shared_ptr<CaptureState> state = std::make_shared<CaptureState>();

protected:
    ~CaptureNode() override {}
};

} // namespace

// Each row scripts the start and stop answers, starts one monitor and waits for its start packet.
// It then runs the row's action, waits for "finish" and compares the whole log.
TEST(MonitorClientTest, Outcomes)
{
    struct Row {
        const char* name;
        bool events; // a service-event monitor, else hw_cpu
        DirectorAnswer start;
        DirectorAnswer stop;
        // What happens after the start was acknowledged; -1 leaves it alone.
        std::function<void(MonitorBed&, KRAMonitorBaseHandler*, const std::string& startId)> act;
        std::string expected;
    };
    // Picks the stop form by dynamic type. A failing cast means an event handler, which is stopped
    // by service name.
    auto stopIt = [](MonitorBed&, KRAMonitorBaseHandler* h, const std::string&) {
        if (KRAMonitorHandler* stats = dynamic_cast<KRAMonitorHandler*>(h))
            EXPECT_EQ(0, stats->stop(INT_MAX));
        else
            EXPECT_EQ(0, static_cast<KRASEMEventMonitorHandler*>(h)->stop({"a"}, INT_MAX));
    };
    // Rows that end by the director's answer alone use this. Its type is checked again below
    // through target_type().
    auto none = [](MonitorBed&, KRAMonitorBaseHandler*, const std::string&) {};
    auto ok = [](const char* op) { return DirectorAnswer::reply(reply(op, "ok")); };
    // The rows expect director codes 307, 311 and 312 to arrive in the handler as -2, -3 and -4
    // with the library's own messages.
    auto failed = [](int code) { return DirectorAnswer::error(code, "x"); };
    const DirectorAnswer quiet = DirectorAnswer::silence();
    std::vector<Row> rows = {
        {"stop answered ok", false, quiet, ok("hw_cpu"), stopIt,
         "start progress:monitor start ok finish"},
        {"event monitor stop answered ok", true, quiet, ok("sem_event"), stopIt,
         "start start ok finish"},
        {"error to the start", false, DirectorAnswer::error(5, "no operator"), ok("hw_cpu"), none,
         "start error:5:no operator finish"},
        {"error to the stop", false, quiet, DirectorAnswer::error(7, "not running"), stopIt,
         "start error:7:not running finish"},
        {"event monitor error to the stop", true, quiet, DirectorAnswer::error(7, "not running"),
         stopIt, "start start error:7:not running finish"},
        {"time-out code", false, failed(307), ok("hw_cpu"), none,
         std::string("start error:-2:") + kTimeouted + " finish"},
        {"cancel code", false, failed(311), ok("hw_cpu"), none,
         std::string("start error:-3:") + kCancelled + " finish"},
        {"disconnect code", false, failed(312), ok("hw_cpu"), none,
         std::string("start error:-4:") + kClosed + " finish"},
        {"broken data packet", false, quiet, ok("hw_cpu"),
         [](MonitorBed& bed, KRAMonitorBaseHandler*, const std::string& id) {
             // A cpu section missing three counters cannot be parsed. The monitor ends with -5 and
             // no stop is sent.
             bed.director().replyTo(id, reply("hw_cpu", "cpu{system=1}," + kClientInterval));
         },
         std::string("start error:-5:") + kBroken + " finish"},
        {"link closed", false, quiet, ok("hw_cpu"),
         [](MonitorBed& bed, KRAMonitorBaseHandler*, const std::string&) {
             bed.director().closeLink();
         },
         std::string("start error:-4:") + kClosed + " finish"},
        {"cancelled through the handler", false, quiet, ok("hw_cpu"),
         [](MonitorBed& bed, KRAMonitorBaseHandler* h, const std::string& id) {
             // The cancel is scripted under an empty target. Its answer also sends a 311 error to
             // the start's id, which ends the monitor as cancelled.
             bed.node->script().set("", "cancel",
                                    DirectorAnswer::reply("data{ok}")
                                        .afterRepliesTo(id, {"data{error{code=311,message=x}}"}));
             EXPECT_EQ(0, h->cancel());
         },
         std::string("start error:-3:") + kCancelled + " finish"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        MonitorBed bed;
        const char* op = row.events ? "sem_event" : "hw_cpu";
        bed.node->script().set(op, "start_monitor", row.start);
        bed.node->script().set(op, "stop_monitor", row.stop);
        KRAMonitorBaseHandler* h;
        if (row.events) {
            h = bed.handler<EventRecorder>();
            ASSERT_EQ(0, startEvents(bed, h, {"a"}, INT_MAX, false));
        } else {
            h = bed.handler();
            ASSERT_EQ(0, startStats<KRAHWCPUStats>(bed, h, 5, INT_MAX));
        }
        // Reaches the handler's EventLog through a cross-cast from the monitor base.
        EventLog* log = dynamic_cast<EventLog*>(h);
        std::string id = bed.waitFor(op, "start_monitor");
        row.act(bed, h, id);
        EXPECT_TRUE(eventually([&] { return log->finished(); })) << log->joined();
        EXPECT_EQ(row.expected, log->joined());
        // A monitor that ended by itself never tells its operator.
        if (row.act.target_type() == typeid(none) || row.expected.find("-5") != std::string::npos) {
            EXPECT_TRUE(bed.sent(op, "stop_monitor").empty());
        }
        // A stop after the end sends nothing.
        if (KRAMonitorHandler* stats = dynamic_cast<KRAMonitorHandler*>(h)) {
            // A stop of a finished statistics monitor still returns 0 but adds no packet.
            size_t before = bed.director().packets().size();
            EXPECT_EQ(0, stats->stop(1));
            EXPECT_EQ(before, bed.director().packets().size());
        }
    }
}

TEST(MonitorClientTest, PostsThatFail)
{
    // The start cannot be posted: no link to the node.
    {
        MonitorBed bed;
        // With pipes refused, the start returns -1. The handler has already logged its closed-link
        // error and finish, so no waiting is needed.
        bed.node->refusePipes(true);
        StatsRecorder* h = bed.handler();
        EXPECT_EQ(-1, startStats<KRAHWCPUStats>(bed, h, 5, 0));
        EXPECT_EQ(std::string("start error:-4:") + kClosed + " finish", h->joined());
    }
    // The stop cannot be posted: the start's connection refuses it.
    for (bool events : {false, true}) {
        SCOPED_TRACE(events ? "event monitor" : "statistics monitor");
        // A CaptureNode per pass. Its connection keeps the start packet at index 0 for replyTo.
        Ref<CaptureNode> node(new CaptureNode);
        KRAMonitorBaseHandler* h;
        if (events) {
            h = new EventRecorder;
            KRASEMEventMonitorAgent agent(node.get());
            ASSERT_EQ(0, agent.async(h, nullptr)->start({"a"}, 5, INT_MAX, false));
        } else {
            h = new StatsRecorder;
            KRAMonitorAgent<KRAVECPUStats> agent(node.get());
            ASSERT_EQ(0, agent.async(h, nullptr)->start(5, 1));
        }
        // The Ref and the extra copy give the case and the monitor one reference each.
        Ref<KRAMonitorBaseHandler> held(h);
        h->copy();
        // Acknowledges the start so the monitor is running. Then stop posts are made to fail.
        replyTo(*node->state, 0, reply(events ? "sem_event" : "ve_cpu", "ok"));
        node->state->refusePost = true;
        int result = events ? static_cast<KRASEMEventMonitorHandler*>(h)->stop({"a"}, INT_MAX)
                            : static_cast<KRAMonitorHandler*>(h)->stop(INT_MAX);
        // The failed stop returns -1 and ends the monitor at once with the closed-link error; an
        // event monitor logs its extra "start" first.
        EXPECT_EQ(-1, result);
        EventLog* log = dynamic_cast<EventLog*>(h);
        EXPECT_EQ(std::string("start ") + (events ? "start " : "") + "error:-4:" + kClosed +
                      " finish",
                  log->joined());
        EXPECT_TRUE(h->isStopped());
    }
}

TEST(MonitorClientTest, DeliveryUntilTheStop)
{
    MonitorBed bed;
    StatsRecorder* h = bed.handler();
    ASSERT_EQ(0, startStats<KRAHWCPUStats>(bed, h, 5, 0));
    std::string id = bed.waitFor("hw_cpu", "start_monitor");
    // The acknowledgement is no record.
    bed.director().replyTo(id, reply("hw_cpu", "ok"));
    bed.director().replyTo(id, reply("hw_cpu", kCpuData));
    bed.director().replyTo(id, reply("hw_cpu", kCpuData));
    // Two data packets after the acknowledgement give exactly two records.
    ASSERT_TRUE(eventually([&] { return h->count("data") == 2; })) << h->joined();
    for (const std::type_info* type : h->types())
        EXPECT_EQ(typeid(KRAHWCPUStats), *type);
    // Three packets the operator sends after it received the stop reach nobody.
    bed.node->script().set(
        "hw_cpu", "stop_monitor",
        DirectorAnswer::reply(reply("hw_cpu", "ok"))
            .afterRepliesTo(id, {reply("hw_cpu", kCpuData), reply("hw_cpu", kCpuData),
                                 reply("hw_cpu", kCpuData)}));
    // The stop is answered "ok" only after the three extra data packets are sent to the start's
    // id.
    ASSERT_EQ(0, h->stop(0));
    ASSERT_TRUE(eventually([&] { return h->finished(); }));
    // Only the two earlier records appear; nothing arrives between the stop and its "ok".
    EXPECT_EQ("start data data progress:monitor start ok finish", h->joined());
    EXPECT_TRUE(h->isStopped());
}

// Two monitors share one link and one director. Stopping one must not affect the other's delivery.
TEST(MonitorClientTest, TwoMonitorsOnOneLink)
{
    MonitorBed bed;
    StatsRecorder* cpu = bed.handler();
    StatsRecorder* memory = bed.handler();
    ASSERT_EQ(0, startStats<KRAHWCPUStats>(bed, cpu, 5, INT_MAX));
    ASSERT_EQ(0, startStats<KRAHWMemoryStats>(bed, memory, 5, INT_MAX));
    std::string cpuId = bed.waitFor("hw_cpu", "start_monitor");
    std::string memoryId = bed.waitFor("hw_memory", "start_monitor");
    // The cpu monitor is stopped and finished before any data; the cpu packet sent afterwards must
    // reach no handler.
    ASSERT_EQ(0, cpu->stop(INT_MAX));
    ASSERT_TRUE(eventually([&] { return cpu->finished(); }));
    bed.director().replyTo(cpuId, reply("hw_cpu", kCpuData));
    bed.director().replyTo(memoryId, reply("hw_memory", kMemoryData));
    // Only the memory packet is delivered, as a KRAHWMemoryStats record.
    ASSERT_TRUE(eventually([&] { return memory->count("data") == 1; }));
    EXPECT_EQ(typeid(KRAHWMemoryStats), *memory->types()[0]);
    EXPECT_EQ("start progress:monitor start ok finish", cpu->joined());
    EXPECT_EQ(1u, bed.node->pipeCount());
}

TEST(MonitorClientTest, HandlerReusedForASecondStart)
{
    MonitorBed bed;
    StatsRecorder* h = bed.handler();
    ASSERT_EQ(0, startStats<KRAHWCPUStats>(bed, h, 5, INT_MAX));
    std::string first = bed.waitFor("hw_cpu", "start_monitor");
    ASSERT_EQ(0, startStats<KRAHWMemoryStats>(bed, h, 5, INT_MAX));
    std::string second = bed.waitFor("hw_memory", "start_monitor");
    // The packet to the first start is dropped. Only the second start's packet makes a record, as
    // the single memory-type entry shows.
    bed.director().replyTo(first, reply("hw_cpu", kCpuData));
    bed.director().replyTo(second, reply("hw_memory", kMemoryData));
    ASSERT_TRUE(eventually([&] { return h->count("data") == 1; }));
    EXPECT_EQ(typeid(KRAHWMemoryStats), *h->types()[0]);
    EXPECT_EQ("start start data", h->joined());
    // The stop ends the second monitor; the first one is never told.
    ASSERT_EQ(0, h->stop(INT_MAX));
    ASSERT_TRUE(eventually([&] { return h->finished(); }));
    EXPECT_TRUE(bed.sent("hw_cpu", "stop_monitor").empty());
    EXPECT_EQ(1u, bed.sent("hw_memory", "stop_monitor").size());
    EXPECT_EQ(1, h->count("finish"));
    // LeakSanitizer reports the first monitor's complex handler if it stayed.
}

// Destroying the agent after start leaves the monitor running, and the packet is still delivered
// to the handler.
TEST(MonitorClientTest, MonitorOutlivesItsProxy)
{
    MonitorBed bed;
    EventRecorder* h = bed.handler<EventRecorder>();
    {
        KRASEMEventMonitorAgent agent(bed.node.get());
        ASSERT_EQ(0, agent.async(h, nullptr)->start({"a"}, 5, 1, false));
    }
    std::string id = bed.waitFor("sem_event", "start_monitor");
    bed.director().replyTo(id, reply("sem_event", "event{service=a,status=1,veid=1}"));
    ASSERT_TRUE(eventually([&] { return h->count("data") == 1; }));
    EXPECT_EQ(typeid(KRASEMEvent), *h->types()[0]);
}

TEST(MonitorClientTest, EventMonitorStoppedTwice)
{
    MonitorBed bed;
    // Stops stay unanswered, so the monitor keeps running after both stop calls.
    bed.node->script().set("sem_event", "stop_monitor", DirectorAnswer::silence());
    EventRecorder* h = new EventRecorder;
    Ref<EventRecorder> held(h);
    // The Ref and the extra copy give the case and the monitor one reference each, as in
    // PostsThatFail.
    h->copy();
    ASSERT_EQ(0, startEvents(bed, h, {"a"}, INT_MAX, false));
    bed.waitFor("sem_event", "start_monitor");
    TestHWNode* node = bed.node.get();
    node->copy(); // kept by the test only to reach the director
    Ref<TestHWNode> last(node);
    // Dropping the bed's node leaves only the case's own reference and the monitor's.
    bed.node.reset();
    ASSERT_EQ(0, h->stop({"a"}, INT_MAX));
    // A second stop while the first is unanswered is still posted, so the director counts two.
    ASSERT_EQ(0, h->stop({"a"}, 2));
    FakeDirector& director = node->directorAt(0);
    ASSERT_TRUE(eventually([&] { return director.count("sem_event", "stop_monitor") == 2; }));
    // Let go of the node: the handler's own reference keeps it.
    last.reset();
    director.closeLink();
    ASSERT_TRUE(eventually([&] { return h->finished(); }));
    // Each stop call adds a "start" word; closing the link ends the monitor with -4.
    EXPECT_EQ(std::string("start start start error:-4:") + kClosed + " finish", h->joined());
}

TEST(MonitorClientTest, RefusedCalls)
{
    MonitorBed bed;
    const KRARequestErrorData* last = nullptr;
    std::string refused = "start error:-6:Invalid parameters was specified finish";
    // A monitor without a handler, and with one that runs no monitors.
    KRAMonitorAgent<KRAHWCPUStats> agent(bed.node.get());
    EXPECT_EQ(-1, agent.start(5, 0));
    EXPECT_EQ(-6, agent.getLastError().code);
    // A RecordingHandler is not a monitor handler, so the process monitor refuses it. The handler
    // still receives start, error -6 and finish.
    Ref<RecordingHandler> plain(new RecordingHandler);
    plain->copy();
    KRAProcessMonitorAgent processes(bed.node.get());
    EXPECT_EQ(-1, processes.async(plain.get(), nullptr)->start(5, 0, "", -1, false));
    EXPECT_EQ(refused, plain->joined());
    // Records that are not there.
    KRAProcAgent proc(bed.node.get());
    // A null record pointer is refused before anything is sent. The final check confirms no pipe
    // was opened by any call here.
    EXPECT_EQ(-1, proc.sys_info(nullptr, 0));
    last = &proc.getLastError();
    EXPECT_EQ(-6, last->code);
    Ref<RecordingHandler> told(new RecordingHandler);
    told->copy();
    EXPECT_EQ(-1, proc.async(told.get(), nullptr)->ps_info(nullptr, 0, "", -1, false));
    EXPECT_EQ(refused, told->joined());
    EXPECT_EQ(0u, bed.node->pipeCount());
}

TEST(MonitorClientTest, ProcessAnswers)
{
    MonitorBed bed;
    KRAProcAgent proc(bed.node.get());
    bed.node->script().set(
        "proc", "ps_info",
        DirectorAnswer::reply(reply("proc", "ps_info{veid=4,param_id=cmd,process{pid=12}}")));
    bed.node->script().set("proc", "sys_info",
                           DirectorAnswer::reply(reply(
                               "proc", "system{veid=3,users=2,uptime=1,processes{run=1,zombie=2,"
                                       "sleep=3,idle=4,uninterrupt=5,stopped=6,total=21},"
                                       "cpu_load{system=1,user=2,nice=3,idle=4},"
                                       "cpu_states{system=1,user=2,nice=3,idle=4}}")));
    KRAProcessInfo table;
    // The answer's veid and the one process are copied into the table.
    ASSERT_EQ(0, proc.ps_info(&table, 4, "", -1, false));
    EXPECT_EQ(4, table.veid);
    ASSERT_EQ(1u, table.processes.size());
    EXPECT_EQ(12, table.processes[0].pid);
    KRASystemStats stats;
    ASSERT_EQ(0, proc.sys_info(&stats, 3));
    EXPECT_EQ(3, stats.veid);
    EXPECT_EQ(2, stats.system.users);
    // Answers without the section leave the records as they were.
    bed.node->script().set("proc", "ps_info", DirectorAnswer::reply(reply("proc", "ok")));
    bed.node->script().set("proc", "sys_info", DirectorAnswer::reply(reply("proc", "ok")));
    KRAProcessInfo untouched;
    untouched.veid = 77;
    EXPECT_EQ(0, proc.ps_info(&untouched, 4, "", -1, false));
    EXPECT_EQ(77, untouched.veid);
    EXPECT_TRUE(untouched.processes.empty());
    KRASystemStats same;
    same.veid = 77;
    EXPECT_EQ(0, proc.sys_info(&same, 3));
    EXPECT_EQ(77, same.veid);
    // kill needs its ok.
    bed.node->script().set("proc", "kill", DirectorAnswer::reply(reply("proc", "ok")));
    EXPECT_EQ(0, proc.kill({1}, 9, 0));
    // Any child other than "ok" makes kill fail with -1.
    bed.node->script().set("proc", "kill", DirectorAnswer::reply(reply("proc", "veid=1")));
    EXPECT_EQ(-1, proc.kill({1}, 9, 0));
}
