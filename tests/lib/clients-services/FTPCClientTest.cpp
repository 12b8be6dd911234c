// The FTP configuration client: the commands it sends, the settings it
// reads back, and the output it refuses.
#include "lib/clients-services/HTTPCTestSupport.h"

#include "lib/RequestTestSupport.h"
#include "lib/clients-services/KRAFTPCAgent.h"
#include "lib/clients-services/KRAFTPCAnswers.h"
#include "lib/clients-services/KRAFTPConfig.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;

namespace {

// Fixture whose set, get and restart each answer with a bare ok.
class FTPCClientTest : public ClientFixture<KRAFTPCAgent> {
protected:
    FTPCClientTest() : ftpc(client)
    {
        // An ok alone holds no config, so get fails against these default answers.
        for (const char* command : {"set", "get", "restart"})
            node->script().set("ftpc", command, ContentAnswers::ok("ftpc"));
    }

    KRAFTPCAgent& ftpc;
};

// Builds a config from the four fields these tests vary.
KRAFTPConfig config(bool anonymous, bool incoming, int connections, int bandwidth)
{
    KRAFTPConfig out;
    out.anonymous = anonymous;
    out.allow_incoming = incoming;
    out.max_connections = connections;
    out.bandwidth_limit = bandwidth;
    return out;
}

// Joins the four fields with commas, flags as 0 or 1, so whole configs compare as one string.
// Example: config(true, false, 1, 2) reads "1,0,1,2".
std::string describe(const KRAFTPConfig& c)
{
    return std::to_string(c.anonymous) + "," + std::to_string(c.allow_incoming) + "," +
           std::to_string(c.max_connections) + "," + std::to_string(c.bandwidth_limit);
}

} // namespace

// Keys follow the order veid, anonymous, allow_incoming, max_connections, bandwidth_limit. The
// defaults send only veid, yet explicit limits of 0 and -5 are sent, while a false anonymous is
// left out.
TEST_F(FTPCClientTest, CommandsInSlotOrder)
{
    KRAFTPConfig got;
    struct Row {
        const char* name;
        std::function<int()> call;
        int result; // against an answer holding only ok
        std::string sent;
    } rows[] = {
        {"set of the defaults", [&] { return ftpc.set(4, KRAFTPConfig()); }, 0, "set{veid=4}"},
        {"set of everything", [&] { return ftpc.set(4, config(true, true, 10, 20)); }, 0,
         "set{veid=4,anonymous=1,allow_incoming=1,max_connections=10,bandwidth_limit=20}"},
        {"limits 0 and -5 are sent", [&] { return ftpc.set(4, config(false, true, 0, -5)); }, 0,
         "set{veid=4,allow_incoming=1,max_connections=0,bandwidth_limit=-5}"},
        {"get: no config is broken", [&] { return ftpc.get(4, &got); }, -1, "get{veid=4}"},
        {"restart", [&] { return ftpc.restart(4); }, 0, "restart{veid=4}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.call());
        EXPECT_EQ("ftpc", lastSent().target);
        EXPECT_EQ("data{ftpc{" + row.sent + "}}", lastSent().data);
    }
    // The failed get left got at its default values.
    EXPECT_EQ(describe(KRAFTPConfig()), describe(got));
}

TEST_F(FTPCClientTest, GetChangesOnlyWhatTheAnswerHolds)
{
    node->script().set("ftpc", "get",
                       ContentAnswers::of("ftpc", {"config{max_connections=12}"}));
    // Only max_connections is in the answer, so "1,0,1,2" becomes "1,0,12,2".
    KRAFTPConfig got = config(true, false, 1, 2);
    ASSERT_EQ(0, ftpc.get(4, &got));
    EXPECT_EQ("1,0,12,2", describe(got));

    node->script().set("ftpc", "get",
                       ContentAnswers::of("ftpc", {"config{anonymous=0,allow_incoming=1,"
                                                   "max_connections=3,bandwidth_limit=-1}"}));
    ASSERT_EQ(0, ftpc.get(4, &got));
    EXPECT_EQ("0,1,3,-1", describe(got));

    // The director's error code 5 and message "x" become the agent's last error, and set returns
    // -1.
    node->script().set("ftpc", "set", DirectorAnswer::error(5, "x"));
    EXPECT_EQ(-1, ftpc.set(4, got));
    EXPECT_EQ(5, ftpc.getLastError().code);
    EXPECT_EQ("x", ftpc.getLastError().message);
}

TEST_F(FTPCClientTest, NullConfigIsRefused)
{
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    // With a handler attached, the refusal still reaches it as start, an error with code -6 and
    // the agent's message, then finish. No packet is sent.
    ftpc.async(handler.get(), nullptr);
    EXPECT_EQ(-1, ftpc.get(4, nullptr));
    EXPECT_EQ(-6, ftpc.getLastError().code);
    EXPECT_EQ("start error:-6:" + ftpc.getLastError().message + " finish", handler->joined());
    EXPECT_EQ(0u, sentCount());
}
