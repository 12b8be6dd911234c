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

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

struct RawClient {
    int fd = -1;
    std::string in;
    std::map<std::string, std::vector<std::string>> finals; // by request id
};

KRAMessage* withId(KRAMessage* message, const std::string& id)
{
    message->setID(id);
    return message;
}

// Reads what fd holds; false once the daemon closed it.
bool readSome(RawClient& client)
{
    char chunk[16384];
    for (;;) {
        ssize_t got = recv(client.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            client.in.append(chunk, static_cast<size_t>(got));
            continue;
        }
        return got < 0 && errno == EAGAIN;
    }
}

void collect(RawClient& client)
{
    kratest_e2e::takeMessages(client.in, [&](KRAMessage* message) {
        std::string id;
        message->getID(&id);
        const bool final = kracall::isFinal(message);
        const std::string outcome = kratest_e2e::outcomeOf(message);
        if (final && id != "0") // "0": the greeting
            client.finals[id].push_back(outcome);
    });
}

bool answered(const RawClient& client)
{
    return client.finals.size() == 2;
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

    std::vector<RawClient> clients(kClients);
    for (int i = 0; i < kClients; ++i) {
        clients[i].fd = kratest_e2e::rawConnect(socket);
        ASSERT_GE(clients[i].fd, 0) << i;
        const std::string n = std::to_string(i);
        std::string bytes = kratest_e2e::bytesOf(withId(request("", "ping"), "p" + n)) +
                            kratest_e2e::bytesOf(withId(request(kPlugOp, "progm/ping=" + n), "e" + n));
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  send(clients[i].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    std::vector<struct pollfd> watch(kClients);
    int waiting = kClients;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waiting > 0 && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < kClients; ++i)
            watch[i] = {answered(clients[i]) ? -1 : clients[i].fd, POLLIN, 0};
        if (poll(watch.data(), watch.size(), 1000) <= 0)
            continue;
        for (int i = 0; i < kClients; ++i) {
            if (!(watch[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const bool open = readSome(clients[i]);
            collect(clients[i]);
            if (answered(clients[i]) || !open) {
                --waiting;
                EXPECT_TRUE(open) << "client " << i << " closed unanswered";
            }
        }
    }
    int ok = 0;
    int refused = 0;
    for (int i = 0; i < kClients; ++i) {
        const std::string n = std::to_string(i);
        const auto& finals = clients[i].finals;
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
        close(clients[i].fd);
    }
    EXPECT_EQ(kClients, ok + refused);
    EXPECT_GT(ok, 0);
    // At most: the warming client may still have been open at the start.
    EXPECT_TRUE(kratest::within(5000, [&] {
        return kratest_e2e::descriptorsOf(agent.pid()) <= descriptors &&
               liveChildren(agent.pid()).size() == children;
    })) << kratest_e2e::descriptorsOf(agent.pid()) << " descriptors, " << descriptors
        << " at start; " << liveChildren(agent.pid()).size() << " children, " << children;
    EXPECT_EQ(0, agent.stop(SIGTERM, 5000)) << agent.log();
    EXPECT_EQ("", agent.sanitizerReport());
}
