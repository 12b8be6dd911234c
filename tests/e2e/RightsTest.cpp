// Rights end to end: what a client holding only some VEs may not do or see,
// and the plug-in directory the daemon will not trust.
#include "e2e/AgentFixture.h"

#include "lib/request/KRAHWNodeManagementAgent.h"
#include "lib/request/KRARequestHandler.h"
#include "msg/KRAMessage.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"
#include "sys/support/PrivateRoot.h"

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

using kratest_e2e::Agent;
using kratest_e2e::AgentOptions;
using kratest_e2e::Client;
using kratest_e2e::closedByPeer;
using kratest_e2e::kPlugOp;
using kratest_e2e::ProgramRun;
using kratest_e2e::rawConnect;
using kratest_e2e::request;

TEST(Rights, AVEHolderMayNotRestartNorSeeSecretsNorTheState)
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

    // The state names every client's and operator's queues and pools: the
    // daemon's own user sees it, a holder of one VE is refused.
    ProgramRun run = agent.runClient({KRA_CALL, "send", "system", "get_state"}, 20000);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("<state>")) << run.out;
    run = agent.runClient({KRA_CALL, "--auth", "101", "send", "system", "get_state"}, 20000);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("<code>414</code>")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("<state>")) << run.out;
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

// ---- a client of another user

namespace {

// The user the client acts as, and the VEs the Service VE grants it.
constexpr uid_t kUser = 502;
constexpr char kServicePasswd[] = "root:x:0:0::/root:/bin/sh\n"
                                  "bob:x:502:502::/home/bob:/bin/sh\n";
constexpr char kServiceRanges[] = "bob:101-103\n";
// What the client's node initialisation fetches: the agent configuration.
constexpr int kInitMask = 1;

// The agent runs inside the Service VE: the users and VE ranges a client's
// rights come from are its own "/etc"'s. In a child of its own mount
// namespace, a tmpfs over "/etc" holds them, with the machine's cache of
// libraries, which the daemon's start needs.
void enterServiceVE()
{
    const std::string libraries = kratest::readFile("/etc/ld.so.cache");
    ASSERT_TRUE(krasystest::enterPrivateMounts());
    ASSERT_EQ(0, mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755"));
    ASSERT_TRUE(kratest::writeFile("/etc/passwd", kServicePasswd));
    ASSERT_TRUE(kratest::writeFile("/etc/kragent.passwd", kServiceRanges));
    ASSERT_TRUE(libraries.empty() || kratest::writeFile("/etc/ld.so.cache", libraries));
}

// This thread acts as kUser from here on, and so do the threads it starts
// (the kernel keeps credentials per thread; glibc's setresuid would change
// every thread's). A socket's peer is known by its effective uid, while
// paths are still looked up as root: the agent's directories are root's.
void actAsUser()
{
    if (syscall(SYS_setresuid, -1, kUser, -1) != 0)
        abort(); // the test must not go on as root believing it is bob
    setfsuid(0);
}

// The end of a node initialisation.
class InitEnd : public KRARequestHandler {
public:
    void handleOk() override {}
    void handleError(const KRARequestErrorData& error) override
    {
        m_error = error.code != 0 ? error.code : -1;
    }
    void handleFinish() override
    {
        m_finished = true;
        KRARequestHandler::handleFinish();
    }
    bool finished() const { return m_finished; }
    int error() const { return m_error; }

private:
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_error{0};
};

constexpr char kLog[] = "compat_log_subscription";

// A sleep for the log subscription too (rights as request takes them),
// cancelled by client: the director publishes a copy of the 311 its
// requester gets. The requester's final answer; a subscribed requester
// gets the copy under its request's id too, which is passed over.
std::string cancelledForTheLog(Client& client, int rights)
{
    KRAMessage* sleep = request(kPlugOp, std::string(kPlugOp) + "/sleep=30", rights);
    sleep->setLog(1);
    auto* answers = new kracall::Inbox();
    const std::string id = client.post(sleep, answers);
    std::string outcome = "refused";
    if (!id.empty() && client.call(request("", "cancel/message_id=" + id)) == "data{system{ok}}") {
        outcome = "none";
        while (KRAMessage* answer = answers->next(5000)) {
            if (answer->getTarget() != kLog && kracall::isFinal(answer)) {
                outcome = kratest_e2e::outcomeOf(answer);
                break;
            }
            answer->destroy();
        }
    }
    answers->destroy();
    return outcome;
}

// As kUser: refused on kracon.sock; on kranpipe.sock a node of the client
// library initialises, and of the log subscription's copies it gets its
// own request's, not that of root's request for VE 200 published before.
// root is a client connected before this thread gave up root.
void actAsAnotherUser(const Agent& agent, Client& root)
{
    actAsUser();
    EXPECT_TRUE(closedByPeer(rawConnect(agent.varPath("kracon.sock")), 5000));

    Client user(agent, "kranpipe.sock");
    ASSERT_TRUE(user.connected());
    auto* init = new InitEnd();
    KRAHWNodeManagementAgent management(user.node());
    init->copy(); // the operation's
    EXPECT_EQ(0, management.async(init, nullptr)->initNode(kInitMask, 0));
    EXPECT_TRUE(kratest::within(10000, [&] { return init->finished(); }));
    EXPECT_EQ(0, init->error());
    EXPECT_TRUE(user.node()->isInited(kInitMask));
    init->destroy();

    auto* log = new kracall::Inbox();
    ASSERT_EQ(0, user.pipe()->subscribe(kLog, log));
    EXPECT_EQ("data{system{ok}}", user.call(request("", "ping"))); // subscribed by now
    EXPECT_EQ("error 311", cancelledForTheLog(root, 200));
    EXPECT_EQ("error 311", cancelledForTheLog(user, -1));
    for (int wait : {5000, 300}) {
        KRAMessage* copy = log->next(wait);
        EXPECT_EQ(wait == 5000, copy != nullptr) << wait;
        if (!copy)
            continue;
        EXPECT_TRUE(copy->authorization.checkAccess(101));
        EXPECT_FALSE(copy->authorization.checkAccess(200));
        copy->destroy();
    }
    user.pipe()->unsubscribe(kLog, log);
    log->destroy();
}

} // namespace

TEST(Rights, AnotherUserIsRefusedOnTheConsoleAndKeptToItsVEsOnThePipe)
{
    const std::string reason = krasystest::privateMountsUnavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_IN_CHILD({
        ASSERT_NO_FATAL_FAILURE(enterServiceVE());
        AgentOptions options;
        options.args = {"--named-pipe"};
        Agent agent(options);
        ASSERT_TRUE(agent.ready()) << agent.log();
        // Forked before any client thread; the root client connects
        // before the child gives up root.
        EXPECT_IN_CHILD({
            Client root(agent);
            ASSERT_EQ("krclient1", root.name());
            actAsAnotherUser(agent, root);
        });
        EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
    });
}

// ---- end of a client of another user
