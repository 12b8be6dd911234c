// Rights end to end: what a client holding only some VEs may not do or see,
// and the plug-in directory the daemon will not trust.
#include "e2e/AgentFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

using kratest_e2e::Agent;
using kratest_e2e::AgentOptions;
using kratest_e2e::Client;
using kratest_e2e::kPlugOp;
using kratest_e2e::request;

TEST(Rights, AVEHolderMayNotRestartNorSeeSecrets)
{
    AgentOptions options;
    options.sections = "system{configuration{distribution{dst_path=remote}}},"
                       "backm{configuration{ssh_key=k1}}";
    Agent agent(options);
    ASSERT_TRUE(agent.ready()) << agent.log();
    Client client(agent);
    EXPECT_EQ("error 414", client.call(request("", "restart", 101)));
    EXPECT_EQ("data{system{ok}}", client.call(request("", "ping")));

    const std::string whole = client.call(request("", "get_configuration"));
    EXPECT_NE(std::string::npos, whole.find("dst_path=remote")) << whole;
    EXPECT_NE(std::string::npos, whole.find("ssh_key=k1")) << whole;
    const std::string redacted = client.call(request("", "get_configuration", 101));
    EXPECT_NE(std::string::npos, redacted.find("id=e2e")) << redacted;
    EXPECT_EQ(std::string::npos, redacted.find("distribution")) << redacted;
    EXPECT_EQ(std::string::npos, redacted.find("k1")) << redacted;
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}

namespace {

// A daemon whose directory relative (below the root) has mode when it starts.
AgentOptions withMode(const std::string& relative, mode_t mode)
{
    AgentOptions options;
    options.prepare = [=](const std::string& root) {
        ASSERT_EQ(0, chmod((root + "/" + relative).c_str(), mode));
    };
    return options;
}

} // namespace

TEST(Rights, AGroupWritablePluginDirectoryLoadsNothing)
{
    Agent agent(withMode("var/kragent/plugins", 0775));
    ASSERT_TRUE(agent.ready()) << agent.log();
    Client client(agent);
    EXPECT_EQ("error 2", client.call(request(kPlugOp, "progm/ping=a")));
    EXPECT_NE(std::string::npos, agent.log().find("writable by group or others")) << agent.log();
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}

TEST(Rights, AVariableDirectoryOthersMayWriteIsRefused)
{
    Agent agent(withMode("var/kragent", 0770));
    EXPECT_FALSE(agent.ready());
    EXPECT_EQ(1, agent.awaitExit(5000));
    EXPECT_NE(std::string::npos, agent.log().find("may be written by group or others: refused"))
        << agent.log();
}
