// The daemon survives any client: broken, truncated, endless or silent
// input each on its own connection, and clients that never read their
// answers. After each row a good client's ping is answered within 1 s.
#include "e2e/AgentFixture.h"

#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/internal/BinaryPacket.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using kratest_e2e::Agent;
using kratest_e2e::AgentOptions;
using kratest_e2e::Client;
using kratest_e2e::kPlugOp;
using kratest_e2e::rawConnect;
using kratest_e2e::request;

namespace {

constexpr int kAnswerWithin = 1000;

// Writes what the socket takes of bytes (non-blocking); false once the
// daemon closed it.
bool writeSome(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EAGAIN) {
            if (!kratest::pollReady(fd, POLLOUT, 1000))
                return true; // a full socket: the daemon waits for more
            continue;
        }
        return false;
    }
    return true;
}

// True once the daemon closed fd (end of file or reset), reading and
// dropping whatever came before; within milliseconds.
bool closedByDaemon(int fd, int milliseconds)
{
    char chunk[65536];
    return kratest::within(milliseconds, [&] {
        for (;;) {
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN))
                return true;
            if (got < 0)
                return false;
        }
    });
}

// Whether input holds a well-formed restart: a root client may end the
// daemon that way, which is no fault of the daemon's.
bool asksRestart(const std::string& input)
{
    std::string rest = input;
    bool restart = false;
    kratest_e2e::takeMessages(rest, [&](KRAMessage* message) {
        char* text = message->toText();
        restart = restart || (text && strstr(text, "restart"));
        free(text);
        message->destroy();
    });
    return restart;
}

// The seed inputs of a fuzz target, less the first skip bytes of each (the
// target's own choices, not part of the stream).
std::vector<std::string> corpus(const char* name, size_t skip)
{
    std::vector<std::string> inputs;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(KRA_FUZZ_CORPUS) + "/" + name)) {
        std::string input = kratest::readFile(entry.path());
        input.erase(0, std::min(skip, input.size()));
        if (!asksRestart(input))
            inputs.push_back(input);
    }
    return inputs;
}

std::string pingBytes()
{
    return kratest_e2e::bytesOf(request("", "ping"));
}

} // namespace

TEST(BadClients, BrokenTruncatedAndSilentInputGoesUnnoticedByOthers)
{
    Agent agent;
    ASSERT_TRUE(agent.ready()) << agent.log();
    Client good(agent);
    const std::string socket = agent.varPath("kracon.sock");
    // director_fuzz's first byte picks the sender in the fuzz target.
    std::vector<std::string> inputs = corpus("director_fuzz", 1);
    for (const std::string& each : corpus("binary_bytes", 0))
        inputs.push_back(each);
    std::mt19937 random(66);
    for (int i = 0; i < 8; ++i) {
        std::string noise(1 + random() % 4096, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        inputs.push_back(noise);
    }
    // A header announcing 16 MiB, then silence; text without its NUL;
    // half a packet.
    const std::string ping = pingBytes();
    constexpr int kRootLength = BinaryPacket::HeaderSize + BinaryNode::LengthAt;
    std::string huge = ping.substr(0, kRootLength + 8);
    BinaryNode::write32(&huge[kRootLength], 16 << 20);
    inputs.push_back(huge);
    inputs.push_back("<packet><data><system><ping/></system></data></packet>");
    inputs.push_back(ping.substr(0, ping.size() / 2));
    std::vector<int> open;
    for (const std::string& input : inputs) {
        int fd = rawConnect(socket);
        ASSERT_GE(fd, 0);
        writeSome(fd, input);
        open.push_back(fd);
        ASSERT_EQ("data{system{ok}}", good.call(request("", "ping"), kAnswerWithin))
            << input.size() << " bytes\n"
            << agent.log();
    }
    for (int fd : open)
        close(fd);
    EXPECT_EQ("data{system{ok}}", good.call(request("", "ping"), kAnswerWithin));
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}

TEST(BadClients, ClientsThatNeverReadAreClosedAtTheQueueBound)
{
    constexpr int kBound = 1 << 20;
    AgentOptions options;
    options.args = {"--max-queue", std::to_string(kBound)};
    Agent agent(options);
    ASSERT_TRUE(agent.ready()) << agent.log();
    Client good(agent);
    EXPECT_EQ("data{progm{value=a,ok}}", good.call(request(kPlugOp, "progm/ping=a")));
    const size_t before = kratest_e2e::residentKiB(agent.pid());
    const std::string socket = agent.varPath("kracon.sock");

    // Pings without reading: closed before 10^5 went out.
    int pinger = rawConnect(socket);
    ASSERT_GE(pinger, 0);
    const std::string ping = pingBytes();
    int sent = 0;
    while (sent < 100000 && writeSome(pinger, ping))
        ++sent;
    EXPECT_TRUE(closedByDaemon(pinger, 10000)) << sent << " pings sent";
    close(pinger);
    EXPECT_EQ("data{system{ok}}", good.call(request("", "ping"), kAnswerWithin));

    // A subscriber that never reads, under 10^4 events.
    int deaf = rawConnect(socket);
    ASSERT_GE(deaf, 0);
    ASSERT_TRUE(writeSome(deaf, kratest_e2e::bytesOf(request("", "subscribe/name=flood"))));
    EXPECT_EQ("data{system{ok}}", good.call(request("", "ping"))); // subscribed by now
    EXPECT_EQ("data{progm{ok}}",
              good.call(request(kPlugOp, "progm/broadcast{name=flood,value=x,count=10000}"),
                        30000));
    EXPECT_TRUE(closedByDaemon(deaf, 10000));
    close(deaf);
    EXPECT_EQ("data{system{ok}}", good.call(request("", "ping"), kAnswerWithin));
    const size_t after = kratest_e2e::residentKiB(agent.pid());
    EXPECT_LT(after, before + kBound / 1024 + 8 * 1024) << before << " KiB before";
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}
