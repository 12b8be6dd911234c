/*
 * Drives a whole KRADirector through its outside interfaces. TestDirector starts one in a
 * temporary root from a configuration text, or from the agent's configuration file when the text
 * is empty, with or without an uplink. Peers play clients and the uplink: they write requests and
 * read what comes back, and `next`, `nextError` and outcome turn replies into notation, an error
 * code or "none". Director methods are called through runOnLoop, and the next step usually polls
 * for their effect. The cases cover construction, routing, system commands, subscriptions,
 * notifications, pool overflow, lost clients and a client that stops reading.
 */
#include "common/AgentPaths.h"
#include "common/Logger.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/director/KRADirector.h"
#include "runtime/support/DirectorTestSupport.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RawOperator.h"
#include "sys/platform/NodeUtils.h"
#include "sys/support/SysRoot.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

using kralibtest::TreeBuilder;
using kratest::directorRequest;
using kratest::kFuncOp;
using kratest::outcome;
using kratest::Peer;
using kratest::TestDirector;

namespace {

// rawop in a pool of one process with a queue of two.
class RawPoolFactory : public kratest::RawOpFactory {
public:
    RawPoolFactory() : RawOpFactory("rawpool", 2) {}
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        // The factory's own accesser is swapped for a KRAAccesserPool, so requests to "rawpool" go
        // through the pool's queue and process instead of a single operator.
        return new KRAAccesserPool(owner, this, 1, 1, 1);
    }
};

// Registers the pool in the calling (test child) process only.
void registerPool()
{
    // The function-local static is built on the first call only, so calling this from several
    // tests in one process registers the factory once, and it lives until that process ends.
    static RawPoolFactory pool;
}

// What a peer got next: its data in notation, "none" when nothing came.
std::string next(Peer& peer, int milliseconds = 5000)
{
    KRAMessage* got = peer.message(milliseconds);
    // A peer that stays silent for the whole wait gives "none", which the tests compare against
    // like any other reply.
    return got ? kratest::dataOf(got) : "none";
}

// The error code of the next message (below data or data/system); 0 for
// a message without one, -1 when nothing came.
int nextError(Peer& peer, int milliseconds = 5000, std::string* id = nullptr)
{
    KRAMessage* got = peer.message(milliseconds);
    if (!got)
        return -1;
    if (id)
        got->getID(id);
    int code = 0;
    {
        KRAMessageIteratorPtr cursor(got->newIterator());
        // The code is looked for under data/error first, then under data/system/error; when
        // neither path holds one, the message counts as a success with code 0.
        if (cursor->getValue(&code, "/data/error/code") != 0 &&
            cursor->getValue(&code, "/data/system/error/code") != 0)
            code = 0;
    }
    // The iterator's scope closes before destroy, so no cursor outlives the message it reads.
    got->destroy();
    return code;
}

std::string ping()
{
    return "system/ping";
}

// ---- construction ----------------------------------------------------------------

TEST(Director, AGivenConfigurationIsUsedUnstamped)
{
    IN_TMP_ROOT({
        TestDirector test("data/global/configuration{master/id=n1,map{node{id=n1,host=h1},"
                          "node{id=n2,host=local},node{id=n1,host=h9}}}");
        KRADirector& director = test.director();
        int version = 0;
        EXPECT_NE(0, director.getConfiguration()->getVersion(&version));
        EXPECT_EQ("n1", director.getMasterID());
        EXPECT_EQ((std::map<std::string, std::string>{{"n1", "h9"}, {"n2", "local"}}),
                  director.getNodeMap());
        EXPECT_NE(nullptr, director.findAccesser(kFuncOp));
        EXPECT_NE(nullptr, director.findAccesser("rawop"));
    });
}

TEST(Director, TheFileIsReadAndStampedOrMissed)
{
    IN_TMP_ROOT({
        {
            TestDirector missing("");
            EXPECT_EQ(nullptr, missing.director().getConfiguration());
            EXPECT_EQ("local", missing.director().getMasterID());
            EXPECT_NE(nullptr, missing.director().findAccesser("rawop"));
        }
        std::string path = getAgentEtcPath("kragent.conf");
        ASSERT_EQ(0, mkDeepDir(path.c_str(), 0755, 1));
        std::ofstream(path) << "<packet><data><global><configuration><master><id>m7</id>"
                               "</master></configuration></global></data></packet>";
        TestDirector read("");
        int version = 0;
        ASSERT_NE(nullptr, read.director().getConfiguration());
        EXPECT_EQ(0, read.director().getConfiguration()->getVersion(&version));
        EXPECT_EQ(KRA_PROTOCOL_VERSION, version);
        EXPECT_EQ("m7", read.director().getMasterID());
    });
}

// The operators' processes, forked as the director starts, find the
// clients' stream sockets below the Service VE's root: the director takes it
// before them; a node that shows no Service VE leaves the root alone.
TEST(Director, TheServiceVERootIsTakenAsItStarts)
{
    for (bool withServiceVE : {true, false}) {
        SCOPED_TRACE(withServiceVE);
        EXPECT_EQ(0, krasystest::runInSysRoot(
                         [&](krasystest::SysRoot& node) {
                             if (withServiceVE)
                                 node.addVE(1);
                             node.tools.handOverActions = true; // the operators' processes
                             kratest::testVocabulary();
                             TestDirector test("data");
                             // With a Service VE, ConfigSveRoot is that VE's root; without one it
                             // stays "/".
                             EXPECT_EQ(withServiceVE ? node.veRoot(1) : "/", ConfigSveRoot);
                         },
                         kratest::TempDir::kPlainPath));
    }
}

TEST(Director, ReconfigureReadsMasterNodesAndBackup)
{
    struct Case {
        std::string configuration;
        std::string master;
        std::map<std::string, std::string> nodes;
    } cases[] = {
        // No master id in a global section: local again.
        {"data/global/configuration/map/node{id=a,host=ha}", "local", {{"a", "ha"}}},
        // No global section: the master id stays.
        {"data/backm/configuration/backup_node=local", "m1", {}},
        // The backup node maps to itself, replacing a node of the map.
        {"data{global/configuration{master/id=m2,map/node{id=b,host=hb}},"
         "backm/configuration/backup_node=b}",
         "m2", {{"b", "b"}}},
    };
    IN_TMP_ROOT({
        TestDirector test("data/global/configuration/master/id=m1");
        KRADirector& director = test.director();
        test.runOnLoop([&] {
            for (const Case& each : cases) {
                // Each case is applied on top of a fresh master m1, so "the master id stays" means
                // m1 survives a configuration with no global section.
                for (const std::string& text :
                     {std::string("data/global/configuration/master/id=m1"), each.configuration}) {
                    KRAMessage* configuration = TreeBuilder::packet(text);
                    director.setConfiguration(configuration);
                    configuration->destroy();
                    director.reconfigure();
                }
                // A further reconfigure with nothing new succeeds and must leave the case's result
                // in place.
                EXPECT_EQ(0, director.reconfigure());
                EXPECT_EQ(each.master, director.getMasterID()) << each.configuration;
                EXPECT_EQ(each.nodes, director.getNodeMap()) << each.configuration;
            }
        });
    });
}

class ThrowingFactory : public kratest::RawOpFactory {
public:
    ThrowingFactory() : RawOpFactory("throwing", 4) {}
    // Every attempt to build this operator's accesser throws, so the director has to get past the
    // failure while it starts and whenever it adds operators again.
    KRAAccesser* newAccesser(KRAOperator*) override { throw std::bad_alloc(); }
};

TEST(Director, AddOperatorsSkipsAThrowingFactoryAndMakesNoSecond)
{
    IN_TMP_ROOT({
        static ThrowingFactory throwing;
        registerPool();
        TestDirector test("data");
        KRADirector& director = test.director();
        EXPECT_EQ(nullptr, director.findAccesser("throwing"));
        EXPECT_NE(nullptr, director.findAccesser("rawpool"));
        std::vector<std::string> names;
        test.runOnLoop([&] { EXPECT_EQ(0, director.addOperators(&names)); });
        EXPECT_TRUE(names.empty());
        test.runOnLoop([&] { director.delOperators({"rawpool", "unknown"}); });
        EXPECT_EQ(nullptr, director.findAccesser("rawpool"));
        test.runOnLoop([&] { EXPECT_EQ(0, director.addOperators(&names)); });
        EXPECT_EQ(std::vector<std::string>{"rawpool"}, names);
    });
}

// ---- routing ---------------------------------------------------------------------

// One routing case: what client c1 sends, what it gets, what the uplink gets.
struct RouteCase {
    const char* name;
    std::string target;
    std::string data;
    std::string host;   // dst/host, "" for none
    bool fromRemote;    // src/host set
    std::string client; // c1's answer (error code as "error N"), "none" for none
    std::string up;     // the uplink's copy: "copy", or "none"
};

TEST(Director, RoutingWithAndWithoutUplink)
{
    const std::string conf = "data/global/configuration/map{node{id=here,host=local},"
                             "node{id=far,host=hfar}}";
    // "copy" means the message goes to the uplink when there is one; the uplink then owns the
    // answer, so c1 should hear nothing. A node absent from the map goes up, while a mapped node
    // with no accesser is answered locally with 422. A subscription name sent from another host is
    // not delivered to the local subscriber c2.
    const RouteCase cases[] = {
        {"no target: a system command", "", ping(), "", false, "data{system{ok}}", "none"},
        {"the director's id", "director", ping(), "", false, "data{system{ok}}", "none"},
        {"dst/host local", "director", ping(), "local", false, "data{system{ok}}", "none"},
        {"a node mapped to local", "director", ping(), "here", false, "data{system{ok}}", "none"},
        {"master is local", "director", ping(), "master", false, "data{system{ok}}", "none"},
        {"a node absent from the map", "director", ping(), "gone", false, "error 2", "copy"},
        {"a mapped node without accesser", "director", ping(), "far", false, "error 422",
         "none"},
        {"an unknown target", "nobody", "value=x", "", false, "error 2", "copy"},
        {"a subscription name from another node", "news", "value=x", "", true, "error 2",
         "copy"},
        {"all targets empty", "", "value=x", "", false, "error 2", "none"},
    };
    IN_TMP_ROOT({
        for (bool withUplink : {false, true}) {
            TestDirector test(conf, withUplink);
            Peer& c1 = test.client("c1");
            Peer& c2 = test.client("c2");
            // c2 subscribes to "news" so that each case can also check that no message leaks to a
            // subscriber.
            c2.write(directorRequest("s", "", "system/subscribe/name=news"));
            ASSERT_EQ("data{system{ok}}", next(c2));
            for (const RouteCase& each : cases) {
                KRAMessage* request = directorRequest(each.name, each.target, each.data);
                KRAMessageIteratorPtr cursor(request->newIterator());
                if (!each.host.empty())
                    TreeBuilder::add(cursor.get(), "dst/host=" + each.host);
                if (each.fromRemote)
                    TreeBuilder::add(cursor.get(), "src/host=h2");
                // Two more empty targets are added at the root: seekUp climbs back from the first
                // new child so that the second is its sibling, not its child.
                if (std::string(each.name) == "all targets empty") {
                    cursor->newChild("target", "");
                    cursor->seekUp();
                    cursor->newChild("target", "");
                }
                cursor.reset();
                c1.write(request);
                std::string expected = each.client;
                std::string upExpected = withUplink ? each.up : "none";
                // Whenever a copy goes up, the uplink answers instead of the director, so the
                // client hears nothing.
                if (withUplink && each.up == "copy")
                    expected = "none"; // the uplink answers
                // An expected silence is waited for only 300 ms; a reply gets 5 s.
                EXPECT_EQ(expected, outcome(c1, expected == "none" ? 300 : 5000))
                    << each.name << (withUplink ? " with uplink" : "");
                if (withUplink) {
                    KRAMessage* up = test.uplink()->message(upExpected == "none" ? 300 : 5000);
                    EXPECT_EQ(upExpected, up ? "copy" : "none") << each.name;
                    if (up)
                        up->destroy();
                }
                // No case, "news" from another host included, may reach c2.
                EXPECT_EQ("none", next(c2, 50)) << each.name;
            }
        }
    });
}

TEST(Director, RoutingEdgesOfTheSenders)
{
    IN_TMP_ROOT({
        registerPool();
        for (bool withUplink : {false, true}) {
            TestDirector test("data", withUplink);
            Peer& c1 = test.client("c1");
            Peer& c2 = test.client("c2");
            Peer& c3 = test.client("c3");
            for (Peer* each : {&c2, &c3}) {
                each->write(directorRequest("s", "", "system/subscribe/name=news"));
                ASSERT_EQ("data{system{ok}}", next(*each));
            }
            // An event of an operator reaches both subscribers and the uplink.
            KRAMessage* event = directorRequest("e1", "news", "value=x", -1, 0);
            event->setOrigin("rawop");
            // The event arrives as if from rawop; each of the two subscribers gets one copy, and
            // the uplink gets one when present.
            test.deliver(event, "rawop");
            EXPECT_EQ("data{value=x}", next(c2));
            EXPECT_EQ("data{value=x}", next(c3));
            if (withUplink) {
                EXPECT_EQ("e1", test.uplink()->next());
            }
            // System command and operator: both answer, the command first.
            KRAMessage* both = directorRequest("both", "director", "system/ping");
            {
                // A second target, the functional operator, is added next to "director", together
                // with that operator's own data, so one request is answered twice.
                KRAMessageIteratorPtr cursor(both->newIterator());
                cursor->newChild("target", "");
                cursor->putValue(kFuncOp, "");
                cursor->seekRoot();
                cursor->seek("data");
                TreeBuilder::add(cursor.get(), std::string(kFuncOp) + "/ping=x");
            }
            c1.write(both);
            // The system part is answered before the operator's part.
            EXPECT_EQ("data{system{ok}}", next(c1));
            EXPECT_EQ("data{operator_functional{value=x,ok}}", next(c1));
            // A forged origin is rewritten: the answer comes back here, to
            // an untyped command that a pool would otherwise destroy.
            KRAMessage* untyped = directorRequest("u1", "rawpool", "value=echo hi", -1, 0);
            // The origin claims c2, but the answer reaches the writer c1 and c2 gets nothing, so
            // the origin was replaced with the real sender.
            untyped->setOrigin("c2");
            c1.write(untyped);
            EXPECT_EQ("data{value=hi}", next(c1));
            EXPECT_EQ("none", next(c2, 100));
            // From the uplink: an unknown target gets error 2 and does not
            // go back up.
            if (withUplink) {
                KRAMessage* down = directorRequest("d1", "nobody", "value=x");
                down->setOrigin("upper");
                test.uplink()->write(down);
                // An unknown target from the uplink is answered there with error 2 exactly once;
                // the second read must time out, so the message was not sent back up as a copy.
                EXPECT_EQ(2, nextError(*test.uplink()));
                EXPECT_EQ(-1, nextError(*test.uplink(), 200));
            }
            // An operator's answer nobody takes is dropped (a client's
            // message is always a request); a request of version 29999 gets
            // its error with version 30003.
            KRAMessage* answer = directorRequest("a1", "nobody", "value=x", -1, 0);
            answer->setOrigin("rawop");
            test.deliver(answer, "rawop");
            KRAMessage* old = directorRequest("v1", "nobody", "value=x");
            old->setVersion(29999);
            c1.write(old);
            // Without an uplink, c1 receives the error for v1 stamped with the current protocol
            // version; the answer a1 was dropped because no client took it.
            if (!withUplink) {
                KRAMessage* got = c1.message();
                ASSERT_NE(nullptr, got);
                int version = 0;
                got->getVersion(&version);
                std::string id;
                got->getID(&id);
                got->destroy();
                EXPECT_EQ("v1", id);
                EXPECT_EQ(KRA_PROTOCOL_VERSION, version);
            } else {
                // With an uplink, the unclaimed answer a1 and then the request v1 both go up, in
                // that order.
                EXPECT_EQ("a1", test.uplink()->next());
                EXPECT_EQ("v1", test.uplink()->next());
            }
        }
    });
}

} // namespace

// ---- system commands -------------------------------------------------------------

namespace {

// One command as client c1 (or the uplink) sends it.
struct CommandCase {
    std::string data;   // below data
    int rights;         // -1 root, else the one VE granted
    bool uplink;        // the director has one
    bool fromUplink;    // the uplink sends it
    std::string answer; // what the sender gets: notation, "error N" or "none"
    std::string up;     // what the uplink gets besides: "copy" or "none"
};

} // namespace

TEST(Director, SystemCommands)
{
    // rights 101 grants a single VE and -1 means root. With an uplink, a plug-in, cancel or
    // operator-system command that cannot be served here is copied up and the client waits for the
    // uplink's answer. When the uplink itself sends that command it is answered locally, so it
    // never bounces back. Changing commands and get_state are refused with 414 for the non-root
    // client.
    const CommandCase cases[] = {
        // What any admitted client may send.
        {"system/ping", 101, false, false, "data{system{ok}}", "none"},
        {"system/get_version", 101, false, false, "data{system{version=4.0.0-79.dromlek}}",
         "none"},
        {"system/register_client/id=a", 101, false, false, "data{system{ok}}", "none"},
        {"system/count_registered", 101, false, false, "data{system}", "none"},
        {"system/subscribe/name=a", 101, false, false, "data{system{ok}}", "none"},
        {"system/unsubscribe/name=a", 101, false, false, "error 301", "none"},
        {"system/get_version", -1, false, false, "data{system{version=4.0.0-79.dromlek}}",
         "none"},
        {"system{ping,get_version}", -1, false, false, "data{system{ok}}", "none"},
        {"system", -1, false, false, "none", "none"},
        {"system/value", -1, false, false, "error 401", "none"},
        {"system/register_client", -1, false, false, "error 400", "none"},
        // Changing commands need root rights.
        {"system/load_plugin/library=a", 101, false, false, "error 414", "none"},
        {"system/unload_plugin/library=a", 101, true, false, "error 414", "none"},
        {"system/restart", 101, false, false, "error 414", "none"},
        {"system/connect", 101, false, false, "error 414", "none"},
        {"system/close", 101, false, false, "error 414", "none"},
        {"system/configuration", 101, false, false, "error 414", "none"},
        {"system/broadcast/disconnected", 101, false, false, "error 414", "none"},
        {"system/cancel{message_id=x,global}", 101, false, false, "error 414", "none"},
        // Links without a host or id; no configuration directory to save
        // to; a restricted reader's copy.
        {"system/connect", -1, false, false, "error 400", "none"}, // neither host nor id
        {"system/close", -1, false, false, "error 400", "none"},   // no id
        {"system/configuration", -1, false, false, "error 407", "none"},
        {"system/get_configuration", 101, false, false, "data{global{configuration{read_only}}}",
         "none"},
        // Plug-ins that do not load: upward, or the answer from the top.
        {"system/load_plugin", -1, false, false, "error 400", "none"},
        {"system/load_plugin/library=a", -1, false, false, "error 302", "none"},
        {"system/load_plugin/library=a", -1, true, false, "none", "copy"},
        {"system/load_plugin/library=a", -1, true, true, "error 302", "none"},
        {"system/unload_plugin/library=a", -1, false, false, "error 302", "none"},
        // Nothing to cancel: upward, or 303.
        {"system/cancel", 101, false, false, "error 400", "none"},
        {"system/cancel/message_id=x", 101, false, false, "error 303", "none"},
        {"system/cancel/message_id=x", 101, true, false, "none", "copy"},
        {"system/cancel{message_id=x,target=rawop}", 101, true, false, "error 303", "none"},
        {"system/cancel/message_id=x", -1, true, true, "error 303", "none"},
        // Without an operator system: upward, or error 2.
        {"system/distribute", 101, false, false, "error 2", "none"},
        {"system/uninstall", 101, true, false, "none", "copy"},
        {"system/distribute", -1, true, true, "error 2", "none"},
        // The state of every accesser, for root rights only: it names every
        // client's and operator's queues and pools. A copy goes up.
        {"system/get_state", 101, true, false, "error 414", "none"},
        {"system/get_state", -1, true, false, "state", "copy"},
    };
    IN_TMP_ROOT({
        for (const CommandCase& each : cases) {
            // A fresh director per case keeps subscriptions, registrations and plug-in attempts
            // from one case out of the next.
            TestDirector test("data", each.uplink);
            Peer& c1 = test.client("c1");
            KRAMessage* request = directorRequest("r", "", each.data, each.rights);
            // The reply is read from whichever peer sent the request, which for fromUplink cases
            // is the uplink with origin "upper".
            Peer& sender = each.fromUplink ? *test.uplink() : c1;
            if (each.fromUplink)
                request->setOrigin("upper");
            sender.write(request);
            std::string got = outcome(sender, each.answer == "none" ? 300 : 5000);
            if (each.answer == "state")
                got = got.find("state{operator=operator_functional") != std::string::npos
                          ? "state"
                          : got;
            EXPECT_EQ(each.answer, got) << each.data << " rights " << each.rights
                                        << (each.uplink ? " uplink" : "")
                                        << (each.fromUplink ? " from it" : "");
            // The uplink is checked for a copy only when it exists and was not the sender.
            if (each.uplink && !each.fromUplink) {
                KRAMessage* up = test.uplink()->message(each.up == "none" ? 300 : 5000);
                EXPECT_EQ(each.up, up ? "copy" : "none") << each.data;
                if (up && each.data.find("uninstall") != std::string::npos) {
                    // The uninstall copy that goes up targets "system".
                    EXPECT_EQ("system", up->getTarget());
                }
                if (up)
                    up->destroy();
            }
        }
    });
}

TEST(Director, RegistrationsAreCountedInIdOrder)
{
    IN_TMP_ROOT({
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        Peer& c2 = test.client("c2");
        for (auto* each : {&c1, &c2}) {
            // The same id registered by two clients is counted once for each, so b reaches 2.
            each->write(directorRequest("r", "", "system/register_client/id=b"));
            EXPECT_EQ("data{system{ok}}", next(*each));
        }
        c1.write(directorRequest("r", "", "system/register_client/id=a"));
        EXPECT_EQ("data{system{ok}}", next(c1));
        c1.write(directorRequest("r", "", "system/count_registered"));
        EXPECT_EQ("data{system{registered{id=a,count=1},registered{id=b,count=2}}}", next(c1));
        c1.write(directorRequest("r", "", "system/count_registered/id=b"));
        EXPECT_EQ("data{system{registered{id=b,count=2}}}", next(c1));
        c1.write(directorRequest("r", "", "system/count_registered/id=z"));
        EXPECT_EQ("data{system{registered{id=z,count=0}}}", next(c1));
        // A client that leaves takes its registrations along.
        test.dropClient("c2");
        EXPECT_TRUE(kratest::within(5000, [&] {
            bool gone = false;
            // The director's view is read on its loop and polled, since dropping a client only
            // takes effect there.
            test.runOnLoop([&] { gone = !test.director().findAccesser("c2"); });
            return gone;
        }));
        c1.write(directorRequest("r", "", "system/count_registered/id=b"));
        EXPECT_EQ("data{system{registered{id=b,count=1}}}", next(c1));
    });
}

TEST(Director, GetStateListsTheAccessersInNameOrder)
{
    IN_TMP_ROOT({
        registerPool();
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        c1.write(directorRequest("r", "", "system/get_state"));
        KRAMessage* got = c1.message();
        ASSERT_NE(nullptr, got);
        std::vector<std::string> names;
        {
            KRAMessageIteratorPtr cursor(got->newIterator());
            ASSERT_EQ(0, cursor->seek("/data/system"));
            if (cursor->firstChild("state") == 0) {
                do {
                    std::string name;
                    cursor->getValue(&name, "operator");
                    names.push_back(name);
                } while (cursor->nextSibling("state") == 0);
            }
        }
        got->destroy();
        EXPECT_EQ((std::vector<std::string>{"c1", kFuncOp, "rawop", "rawpool"}), names);
    });
}

TEST(Director, CancelReachesTheSleepingRequest)
{
    IN_TMP_ROOT({
        registerPool();
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        Peer& c2 = test.client("c2");
        c1.write(directorRequest("sleeper", "rawpool", "value=sleep 20000"));
        // The process has the request once the queue is empty again.
        ASSERT_TRUE(kratest::within(5000, [&] {
            // Starting at 1 keeps the poll false until a first read has actually been made on the
            // loop.
            size_t queued = 1;
            test.runOnLoop([&] { queued = test.director().findAccesser("rawpool")->getQueueSize(); });
            return queued == 0;
        }));
        // Another client cannot cancel it; global needs root rights.
        c2.write(directorRequest("c", "", "system/cancel/message_id=sleeper", 101));
        EXPECT_EQ("error 303", outcome(c2, 5000));
        c1.write(directorRequest("c", "", "system/cancel/message_id=sleeper", 101));
        std::string first = outcome(c1, 10000), second = outcome(c1, 10000);
        std::vector<std::string> both = {first, second};
        std::sort(both.begin(), both.end());
        EXPECT_EQ((std::vector<std::string>{"data{system{ok}}", "error 311"}), both);
    });
}

TEST(Director, RestartRepliesThenTheLoopReturns)
{
    IN_TMP_ROOT({
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        c1.write(directorRequest("r", "", "system/restart"));
        EXPECT_EQ("data{system{ok}}", next(c1));
        EXPECT_FALSE(test.runOnLoop([] {}, 500));
    });
}

// ---- subscriptions, notifications and lost clients ------------------------------------

TEST(Director, SubscriptionsOfSeveralNamesAndClients)
{
    IN_TMP_ROOT({
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        Peer& c2 = test.client("c2");
        KRAMessage* three = directorRequest("s", "", "system/subscribe{name=a,name,name=c}");
        c1.write(three);
        KRAMessage* got = c1.message();
        ASSERT_NE(nullptr, got);
        {
            KRAMessageIteratorPtr cursor(got->newIterator());
            ASSERT_EQ(0, cursor->seek("/data/system"));
            ASSERT_EQ(0, cursor->firstChild());
            EXPECT_EQ("ok", cursor->curName());
            ASSERT_EQ(0, cursor->nextSibling());
            int code = 0;
            EXPECT_EQ(0, cursor->getValue(&code, "code"));
            EXPECT_EQ(400, code);
            EXPECT_NE(0, cursor->nextSibling());
        }
        got->destroy();
        const std::pair<std::string, std::string> steps[] = {
            {"system/unsubscribe/name=c", "error 301"}, // never subscribed
            {"system/subscribe/name=a", "error 300"},
            {"system/unsubscribe/name=a", "data{system{ok}}"},
            {"system/unsubscribe/name=a", "error 301"},
            {"system/subscribe/name=a", "data{system{ok}}"},
        };
        for (const auto& step : steps) {
            c1.write(directorRequest("s", "", step.first));
            EXPECT_EQ(step.second, outcome(c1, 5000)) << step.first;
        }
        c2.write(directorRequest("s", "", "system/subscribe/name=a"));
        EXPECT_EQ("data{system{ok}}", next(c2));
        // The first subscriber's loss leaves the second's subscription.
        test.dropClient("c1");
        EXPECT_TRUE(kratest::within(5000, [&] {
            bool gone = false;
            test.runOnLoop([&] { gone = !test.director().findAccesser("c1"); });
            return gone;
        }));
        KRAMessage* event = directorRequest("e", "a", "value=x", -1, 0);
        test.deliver(event, kFuncOp);
        EXPECT_EQ("data{value=x}", next(c2));
    });
}

// Many subscribers, half of them on both names an event targets: each is
// handed the event once.
TEST(Director, AnEventReachesEachOfManySubscribersOnce)
{
    IN_TMP_ROOT({
        TestDirector test("data");
        KRADirector& director = test.director();
        std::vector<kratest::RecordingAccesser*> sinks;
        ASSERT_TRUE(test.runOnLoop([&] {
            // Even-numbered sinks subscribe to both sports and news, odd-numbered ones to news
            // alone; the event then names both.
            for (int n = 0; n < 40; ++n) {
                auto* sink = new kratest::RecordingAccesser(&director, false);
                director.addClient("s" + std::to_string(n), sink);
                sinks.push_back(sink);
                const char* names = n % 2 ? "name=news" : "name=sports,name=news";
                director.handleIncoming(
                    directorRequest("s", "", std::string("system/subscribe{") + names + "}"), sink);
            }
            KRAMessage* event = directorRequest("e", "sports", "value=x", -1, 0);
            {
                KRAMessageIteratorPtr cursor(event->newIterator());
                // A second target, "news", is added next to the event's first target, "sports".
                cursor->newChild("target", "");
                cursor->putValue("news", "");
            }
            event->setOrigin("rawop");
            director.handleIncoming(event, nullptr);
        }));
        for (auto* sink : sinks)
            EXPECT_EQ(2u, sink->count()); // the subscription's answer and the event
    });
}

TEST(Director, PublishedNamesAreRefusedFromClients)
{
    IN_TMP_ROOT({
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        Peer& c2 = test.client("c2");
        for (const char* name : {"kraconf_subscription", "compat_log_subscription"}) {
            c2.write(directorRequest("s", "", std::string("system/subscribe/name=") + name));
            EXPECT_EQ("data{system{ok}}", next(c2));
            // A client may subscribe to these names but not send to them: the forged message is
            // refused with 414 and the subscriber hears nothing.
            c1.write(directorRequest("forged", name, "value=x"));
            EXPECT_EQ("error 414", outcome(c1, 5000)) << name;
            EXPECT_EQ("none", next(c2, 200)) << name;
        }
        // The director's own publication reaches the subscriber.
        KRAMessage* configuration = directorRequest("0", "kraconf_subscription", "value=y", -1, 0);
        configuration->setOrigin("");
        test.deliver(configuration, "");
        EXPECT_EQ("data{value=y}", next(c2));
    });
}

TEST(Director, NotificationsBecomeProgressOrErrors)
{
    struct Case {
        int code;
        bool progress;
        std::string answer; // "data" alone, "progress", "error N" or "none"
    } cases[] = {
        {0, false, "data"},     {1, false, "error 304"}, {2, false, "error 306"},
        {3, false, "none"},     {3, true, "progress"},   {4, false, "none"},
        {4, true, "progress"},  {5, false, "error 307"}, {6, false, "error 309"},
        {7, false, "error 310"}, {8, false, "error 311"}, {9, false, "error 305"},
        {10, false, "error 312"}, {11, false, "data"},
    };
    IN_TMP_ROOT({
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        Peer& log = test.client("log");
        log.write(directorRequest("s", "", "system/subscribe/name=compat_log_subscription"));
        ASSERT_EQ("data{system{ok}}", next(log));
        for (const Case& each : cases) {
            KRAMessage* request = directorRequest("n", "rawop", "value=x", 101);
            request->setOrigin("c1");
            request->setProgress(each.progress ? 1 : 0);
            request->setLog(1);
            // notify runs on the loop against a request that the test still owns and destroys
            // right after.
            test.runOnLoop([&] { test.director().notify(request, each.code, ""); });
            request->destroy();
            std::string got = outcome(c1, each.answer == "none" ? 200 : 5000);
            // Any reply that contains progress counts as "progress", whatever text it carries.
            if (got.find("progress") != std::string::npos)
                got = "progress";
            EXPECT_EQ(each.answer, got) << each.code;
            KRAMessage* copy = log.message(each.answer == "none" ? 200 : 5000);
            // Exactly the notifications that reach the client also reach the log subscriber.
            ASSERT_EQ(each.answer != "none", copy != nullptr) << each.code;
            if (!copy)
                continue;
            // The copy is shown with the reported request's rights.
            EXPECT_TRUE(copy->authorization.checkAccess(101));
            EXPECT_FALSE(copy->authorization.checkAccess(0));
            std::string text;
            KRAMessageIteratorPtr cursor(copy->newIterator());
            // The progress text is stored in base64 and decoded on reading.
            cursor->getValueBase64(&text, "/data/progress/message");
            cursor.reset();
            copy->destroy();
            if (each.code == 2) {
                EXPECT_EQ("Message is dropped before processing started because the queue is "
                          "full. #306",
                          text);
            }
            if (each.code == 3) {
                EXPECT_EQ("Queueing", text);
            }
        }
        // Without an accesser of the origin the answer goes to the uplink,
        // without one it is dropped.
        KRAMessage* stray = directorRequest("n", "rawop", "value=x");
        stray->setOrigin("ghost");
        test.runOnLoop([&] { test.director().notify(stray, KRAAccesser::kLost, ""); });
        stray->destroy();
    });
}

TEST(Director, APoolOverflowAndAKilledOperatorAreAnswered)
{
    IN_TMP_ROOT({
        registerPool();
        TestDirector test("data");
        Peer& c1 = test.client("c1");
        Peer& c2 = test.client("c2");
        // One runs, two wait; a fourth is refused (busy), and a more urgent
        // fifth pushes the last waiting one out (dropped).
        for (int n = 0; n < 5; ++n) {
            // The pool runs one request and queues two. p0 runs, p1 and p2 wait, p3 finds the
            // queue full and is refused with 305, and p4, with priority -100, takes p2's place, so
            // p2 is dropped with 306.
            KRAMessage* request = directorRequest("p" + std::to_string(n), "rawpool",
                                                  "value=sleep 300");
            request->setPriority(n == 4 ? -100 : 0);
            c1.write(request);
        }
        std::map<std::string, std::string> answers;
        for (int n = 0; n < 5; ++n) {
            std::string id;
            // Answers can come back in any order, so they are matched to their requests by id.
            int code = nextError(c1, 10000, &id);
            answers[id] = code == 0 ? "slept" : "error " + std::to_string(code);
        }
        EXPECT_EQ((std::map<std::string, std::string>{{"p0", "slept"},
                                                      {"p1", "slept"},
                                                      {"p2", "error 306"},
                                                      {"p3", "error 305"},
                                                      {"p4", "slept"}}),
                  answers);
        // The single operator dies mid-request; the others go on.
        c1.write(directorRequest("k", "rawop", "value=kill"));
        c2.write(directorRequest("e", kFuncOp, std::string(kFuncOp) + "/ping=y"));
        EXPECT_EQ("data{operator_functional{value=y,ok}}", next(c2));
        EXPECT_EQ(304, nextError(c1, 10000));
    });
}

TEST(Director, ALostClientLeavesNothingBehind)
{
    IN_TMP_ROOT({
        registerPool();
        TestDirector test("data", true);
        Peer& c1 = test.client("c1");
        Peer& other = test.client("c2");
        std::string dir;
        ASSERT_EQ(0, mkDeepDir(getAgentVarPath("tmp"), 0755, 0));
        ASSERT_EQ(0, getClientDir("c1", &dir));
        std::string outside = getAgentVarPath("x");
        ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
        test.client("../x");
        c1.write(directorRequest("s", "", "system/subscribe/name=news"));
        EXPECT_EQ("data{system{ok}}", next(c1));
        c1.write(directorRequest("r", "", "system/register_client/id=me"));
        EXPECT_EQ("data{system{ok}}", next(c1));
        other.write(directorRequest("r", "rawop", "value=configs"));
        const std::string before = kratest::valueOf(other.message());
        test.dropClient("c1");
        // The notice goes up and to the single operators.
        KRAMessage* notice = test.uplink()->message();
        ASSERT_NE(nullptr, notice);
        EXPECT_EQ("c1", notice->getOrigin());
        EXPECT_EQ("data{system{broadcast{disconnected}}}", kratest::dataOf(notice));
        other.write(directorRequest("r", "rawop", "value=configs"));
        EXPECT_EQ(std::to_string(std::stoi(before) + 1), kratest::valueOf(other.message()));
        other.write(directorRequest("r", "", "system/count_registered/id=me"));
        EXPECT_EQ("data{system{registered{id=me,count=0}}}", next(other));
        struct stat info;
        EXPECT_TRUE(kratest::within(5000, [&] { return stat(dir.c_str(), &info) != 0; }));
        test.dropClient("../x");
        KRAMessage* none = test.uplink()->message();
        ASSERT_NE(nullptr, none);
        EXPECT_EQ("../x", none->getOrigin());
        none->destroy();
        EXPECT_EQ(0, stat(outside.c_str(), &info));
        // A pool's lost process is announced to nobody.
        other.write(directorRequest("k", "rawpool", "value=kill"));
        EXPECT_EQ(304, nextError(other, 10000));
        none = test.uplink()->message(300);
        EXPECT_EQ(nullptr, none);
        if (none)
            none->destroy();
    });
}

TEST(Director, AClientThatDoesNotReadIsClosed)
{
    IN_TMP_ROOT({
        TestDirector test("data");
        test.director().setClientQueueLimit(2);
        Peer& deaf = test.client("deaf");
        Peer& reader = test.client("reader");
        for (Peer* each : {&deaf, &reader}) {
            each->write(directorRequest("s", "", "system/subscribe/name=news"));
            ASSERT_EQ("data{system{ok}}", next(*each));
        }
        const std::string big(8192, 'x');
        bool closed = false;
        // The log says how many messages waited and what the bound was.
        const int level = debug_level;
        debug_level = KRA_LOG_ERROR;
        testing::internal::CaptureStderr();
        for (int n = 0; n < 400 && !closed; ++n) {
            test.deliver(directorRequest("e", "news", "value=" + big, -1, 0), kFuncOp);
            KRAMessage* got = reader.message();
            ASSERT_NE(nullptr, got);
            got->destroy();
            // The loop stops as soon as the deaf client's accesser is gone, at the latest after
            // 400 events.
            test.runOnLoop([&] { closed = !test.director().findAccesser("deaf"); });
        }
        const std::string log = testing::internal::GetCapturedStderr();
        debug_level = level;
        EXPECT_TRUE(closed);
        EXPECT_NE(std::string::npos,
                  log.find("client deaf reads its messages slower than they come: 3 wait for "
                           "it, more than its queue limit of 2: closed"))
            << log;
        reader.write(directorRequest("p", "", "system/ping"));
        EXPECT_EQ("data{system{ok}}", next(reader));
    });
}
