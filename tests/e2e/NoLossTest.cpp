// No request is lost: 2000 clients at once, past select()'s 1024, on raw
// sockets in the binary form driven by one poll loop, each with a ping and
// an echo to a pooled operator whose queue is far too short for them. Every
// request gets exactly one final answer: ok, or busy (305) or dropped (306)
// for the excess; afterwards the daemon's descriptors and children are back
// to what they were.
#include "e2e/AgentFixture.h"

#include "msg/KRAMessage.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using kratest_e2e::Agent;
using kratest_e2e::AgentOptions;
using kratest_e2e::Client;
using kratest_e2e::kPlugOp;
using kratest_e2e::request;

namespace {

constexpr int kClients = 2000;

KRAMessage* withId(KRAMessage* message, const std::string& id)
{
    message->setID(id);
    return message;
}

std::vector<pid_t> liveChildren(pid_t pid)
{
    std::vector<pid_t> live;
    for (pid_t child : kratest::childrenOf(pid)) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pidText, name, state;
        stat >> pidText >> name >> state;
        EXPECT_NE("Z", state) << "zombie " << child;
        live.push_back(child);
    }
    return live;
}

} // namespace

TEST(NoLoss, TwoThousandClientsAtOnceEachGetExactlyOneAnswerPerRequest)
{
    if (!kratest::raiseDescriptorLimit(2 * kClients + 256))
        GTEST_SKIP() << "the hard descriptor limit is below " << 2 * kClients + 256;
    AgentOptions options;
    options.director = "client{queue=1000},default_pool{pool=4,queue=32}";
    Agent agent(options);
    ASSERT_TRUE(agent.ready()) << agent.log();
    const std::string socket = agent.varPath("kracon.sock");
    {
        // As many pool processes as the load below starts, so that the
        // figures taken now are those of the daemon at rest after it.
        Client warm(agent);
        std::vector<kracall::Inbox*> sleepers;
        for (int i = 0; i < 8; ++i) {
            sleepers.push_back(new kracall::Inbox());
            ASSERT_NE("", warm.post(request(kPlugOp, "progm/sleep=1"), sleepers.back()));
        }
        for (kracall::Inbox* sleeper : sleepers) {
            EXPECT_EQ("data{progm{ok}}", Client::finalOf(sleeper, 10000));
            sleeper->destroy();
        }
    }
    const int descriptors = kratest_e2e::descriptorsOf(agent.pid());
    const size_t children = liveChildren(agent.pid()).size();

    kratest_e2e::Burst got;
    ASSERT_TRUE(kratest_e2e::burst(
        socket, kClients,
        [](int i) {
            const std::string n = std::to_string(i);
            return std::vector<KRAMessage*>{withId(request("", "ping"), "p" + n),
                                            withId(request(kPlugOp, "progm/ping=" + n), "e" + n)};
        },
        60, &got));
    EXPECT_EQ(0, got.closed);
    int ok = 0;
    int refused = 0;
    for (int i = 0; i < kClients; ++i) {
        const std::string n = std::to_string(i);
        const auto& finals = got.finals[i];
        ASSERT_EQ(2u, finals.size()) << "client " << i;
        EXPECT_EQ(std::vector<std::string>{"data{system{ok}}"}, finals.at("p" + n));
        const std::vector<std::string>& echo = finals.at("e" + n);
        ASSERT_EQ(1u, echo.size());
        if (echo[0] == "data{progm{value=" + n + ",ok}}")
            ++ok;
        else if (echo[0] == "error 305" || echo[0] == "error 306")
            ++refused;
        else
            ADD_FAILURE() << echo[0];
    }
    EXPECT_EQ(kClients, ok + refused);
    EXPECT_GT(ok, 0);
    // At most: the warming client may still have been open at the start.
    EXPECT_TRUE(kratest::within(5000, [&] {
        return kratest_e2e::descriptorsOf(agent.pid()) <= descriptors &&
               liveChildren(agent.pid()).size() == children;
    })) << kratest_e2e::descriptorsOf(agent.pid()) << " descriptors, " << descriptors
        << " at start; " << liveChildren(agent.pid()).size() << " children, " << children;
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}
