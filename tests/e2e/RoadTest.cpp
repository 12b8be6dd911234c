// The road from a client of the client library over kracon.sock through the
// example daemon's director to its operators and back, and the daemon's end.
#include "e2e/AgentFixture.h"

#include "common/ProcessIdentity.h"
#include "connection/KRATaskId.h"
#include "lib/vemodel/KRAVEList.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"
#include "sys/ve/VECacheLinux.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kratest_e2e::Agent;
using kratest_e2e::asleep;
using kratest_e2e::Client;
using kratest_e2e::kExternOp;
using kratest_e2e::kPlugOp;
using kratest_e2e::request;
using kratest_e2e::sleepingChild;

namespace {

std::string op(const std::string& body)
{
    return std::string(kPlugOp) + "/" + body;
}

bool gone(pid_t pid)
{
    struct stat facts {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &facts) != 0;
}

// update_ve of veid to the daemon's ve_cache operator.
KRAMessage* updateVE(int veid)
{
    return request("ve_cache", "ve_cache/update_ve/ve_list{veid=" + std::to_string(veid) + "}");
}

// The host name of veid as the VE list reader gives now holds it; "none"
// when the list has no such VE.
std::string hostnameOf(KRAVEAccess& reader, int veid)
{
    std::unique_ptr<KRAVEList> list(reader.getVEList());
    if (!list)
        return "none";
    const KRAVEList& entries = *list;
    int index = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it, ++index) {
        if (it.entry()->veid() != veid)
            continue;
        std::unique_ptr<KRAVECore> ve(list->getVE(index));
        const char* name = ve ? ve->getHostname() : nullptr;
        return name ? name : "";
    }
    return "none";
}

} // namespace

TEST(Road, SystemCommandsSubscriptionsAndThePooledOperator)
{
    Agent agent;
    ASSERT_TRUE(agent.ready()) << agent.log();
    Client client(agent);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ("krclient1", client.name());
    EXPECT_EQ("data{system{ok}}", client.call(request("", "ping")));
    EXPECT_EQ("data{system{version=4.0.0-79.dromlek}}", client.call(request("", "get_version")));
    const std::string configuration = client.call(request("", "get_configuration"));
    for (const char* section : {"global{configuration{id=e2e}}", "client{queue=1000}",
                                "progm{configuration{id=plug}}"})
        EXPECT_NE(std::string::npos, configuration.find(section)) << configuration;

    // A subscriber gets the event an operator publishes.
    Client listener(agent);
    auto* events = new kracall::Inbox();
    ASSERT_EQ(0, listener.pipe()->subscribe("news", events));
    EXPECT_EQ("data{system{ok}}", listener.call(request("", "ping"))); // subscribed by now
    EXPECT_EQ("data{progm{ok}}",
              client.call(request(kPlugOp, op("broadcast{name=news,value=hello}"))));
    EXPECT_EQ("data{value=hello}", Client::finalOf(events, 5000));
    listener.pipe()->unsubscribe("news", events);
    events->destroy();

    // Echo, with a progress report first when asked.
    EXPECT_EQ("data{progm{value=hi,ok}}", client.call(request(kPlugOp, op("ping=hi"))));
    KRAMessage* withProgress = request(kPlugOp, op("progress"));
    withProgress->setProgress(1);
    int reports = 0;
    EXPECT_EQ("data{progm{ok}}", client.call(withProgress, 5000, &reports));
    EXPECT_EQ(1, reports);
    EXPECT_EQ("data{dbm{ok}}", client.call(request(kExternOp, "dbm/ping")));

    // A cancelled sleep: ok to the canceller, 311 to the requester.
    auto* sleeper = new kracall::Inbox();
    const std::string id = client.post(request(kPlugOp, op("sleep=30")), sleeper);
    ASSERT_NE("", id);
    EXPECT_EQ("data{system{ok}}", client.call(request("", "cancel/message_id=" + id)));
    EXPECT_EQ("error 311", Client::finalOf(sleeper, 5000));
    sleeper->destroy();
    EXPECT_TRUE(kratest::within(5000, [&] { return asleep(agent) < 0; })) << "the sleep goes on";

    // A sleep past its time-out: 307, and its process is ended.
    KRAMessage* late = request(kPlugOp, op("sleep=30"));
    late->setTimeout(2);
    auto* lateAnswers = new kracall::Inbox();
    ASSERT_NE("", client.post(late, lateAnswers));
    const pid_t lateProcess = sleepingChild(agent);
    EXPECT_GT(lateProcess, 0);
    EXPECT_EQ("error 307", Client::finalOf(lateAnswers, 8000)) << agent.log();
    lateAnswers->destroy();
    EXPECT_TRUE(kratest::within(5000, [&] { return gone(lateProcess); })) << lateProcess;

    // update_ve writes the cache file.
    EXPECT_EQ("data{ve_cache{ok}}", client.call(updateVE(101)));
    EXPECT_EQ(0, access(agent.varPath("vecache").c_str(), R_OK));

    // restart from a root client: its answer, then the daemon ends with 0.
    EXPECT_EQ("data{system{ok}}", client.call(request("", "restart")));
    EXPECT_EQ("", agent.cleanEnd(agent.awaitExit(10000)));
}

// A reader maps the cache once per attachment: one attached before an
// update_ve still sees the VE the update adds (the writer grows the file
// within its mapping or publishes a new one the reader follows).
TEST(Road, ACacheReaderAttachedBeforeAnUpdateSeesTheNewVE)
{
    Agent agent;
    ASSERT_TRUE(agent.ready()) << agent.log();
    // In a child forked before any client thread, whose agent paths are
    // the daemon's: the reader finds "vecache" there.
    EXPECT_IN_CHILD({
        setenv("KRA_TMPDIR", agent.root().c_str(), 1);
        static char title[] = "kra_e2e_reader";
        set_original_argv0(title);
        Client client(agent);
        ASSERT_EQ("data{ve_cache{ok}}", client.call(updateVE(102))); // the first, whole write
        VECacheLinux reader; // not selected: selecting it would remove the file
        EXPECT_EQ("none", hostnameOf(reader, 101));
        ASSERT_TRUE(kratest::writeFile(agent.root() + "/etc/sysconfig/kr-scripts/101.conf",
                                       "HOSTNAME=\"ve101.e2e\"\n"));
        EXPECT_EQ("data{ve_cache{ok}}", client.call(updateVE(101)));
        EXPECT_EQ("ve101.e2e", hostnameOf(reader, 101));
    });
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}

TEST(Road, SigtermEndsTheDaemonAndItsOperatorsWithin2Seconds)
{
    Agent agent;
    ASSERT_TRUE(agent.ready()) << agent.log();
    Client client(agent);
    EXPECT_EQ("data{progm{value=a,ok}}", client.call(request(kPlugOp, op("ping=a"))));
    const std::vector<pid_t> children = kratest::childrenOf(agent.pid());
    EXPECT_FALSE(children.empty());
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 2000)));
    for (pid_t child : children)
        EXPECT_TRUE(kratest::within(2000, [&] { return gone(child); })) << child;
}

// The operator process serving id's request is killed: 304 for that one
// request, every other request completes.
TEST(Road, AKilledOperatorProcessFailsOnlyItsOwnRequest)
{
    Agent agent;
    ASSERT_TRUE(agent.ready()) << agent.log();
    Client client(agent);
    auto* victim = new kracall::Inbox();
    ASSERT_NE("", client.post(request(kPlugOp, op("sleep=30")), victim));
    const pid_t sleeping = sleepingChild(agent);
    ASSERT_GT(sleeping, 0);
    std::vector<kracall::Inbox*> others;
    for (int i = 0; i < 20; ++i) {
        others.push_back(new kracall::Inbox());
        ASSERT_NE("", client.post(request(kPlugOp, op("ping=" + std::to_string(i))), others.back()));
    }
    ASSERT_EQ(0, kill(sleeping, SIGKILL));
    EXPECT_EQ("error 304", Client::finalOf(victim, 10000));
    victim->destroy();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ("data{progm{value=" + std::to_string(i) + ",ok}}",
                  Client::finalOf(others[i], 10000));
        others[i]->destroy();
    }
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}
