// kra_call as a newcomer meets it: its command line, and what it prints
// and ends with against the example daemon.
#include "e2e/AgentFixture.h"

#include "examples/call/CallOptions.h"
#include "msg/KRAMessage.h"
#include "support/TestSupport.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kratest_e2e::Agent;
using kratest_e2e::Client;
using kratest_e2e::ProgramRun;
using kratest_e2e::request;

namespace {

// The parse of args in one line: the error, or the options and words.
std::string parsed(const std::vector<std::string>& args)
{
    kracall::CallOptions options;
    std::string why;
    if (!kracall::parseCallOptions(args, &options, &why))
        return "error: " + why;
    std::string text;
    for (const auto& range : options.rights)
        text += "auth " + std::to_string(range.first) + "-" + std::to_string(range.second) + "; ";
    if (options.timeout > 0)
        text += "timeout " + std::to_string(options.timeout) + "; ";
    if (options.progress)
        text += "progress; ";
    if (options.help)
        text += "help; ";
    for (const std::string& word : options.words)
        text += "[" + word + "]";
    return text;
}

ProgramRun call(const Agent& agent, std::vector<std::string> args)
{
    args.insert(args.begin(), KRA_CALL);
    return agent.runClient(args, 20000);
}

// kra_call with KRA_TMPDIR naming root, where no daemon runs.
ProgramRun callWithoutDaemon(const kratest::TempDir& root, std::vector<std::string> args)
{
    args.insert(args.begin(), KRA_CALL);
    return kratest_e2e::runProgram(args, root.path(), 20000);
}

} // namespace

TEST(Call, OptionsStandAnywhereBeforeTheEndOfOptions)
{
    struct Row {
        std::vector<std::string> args;
        std::string expected;
    };
    const Row rows[] = {
        {{"ping"}, "[ping]"},
        {{"--timeout", "5", "--progress", "ping"}, "timeout 5; progress; [ping]"},
        // After the command and among its words, as getopt-style tools take them.
        {{"send", "ve_cache", "update_ve", "ve_list/veid=101", "--timeout", "5"},
         "timeout 5; [send][ve_cache][update_ve][ve_list/veid=101]"},
        {{"send", "--progress", "ve_cache", "update_ve"}, "progress; [send][ve_cache][update_ve]"},
        {{"ping", "--auth=101,200-210", "--timeout=30"},
         "auth 101-101; auth 200-210; timeout 30; [ping]"},
        // "--" ends the options: what follows is a word, dashes and all.
        {{"subscribe", "--", "--progress"}, "[subscribe][--progress]"},
        {{"--", "send", "x", "--", "-y"}, "[send][x][--][-y]"},
        {{"send", "system", "ping", "-"}, "[send][system][ping][-]"},
        {{"--help"}, "help; "},
        {{"ping", "--timeout"}, "error: --timeout needs a value"},
        {{"ping", "--timeout", "0"}, "error: bad value '0' for --timeout"},
        {{"ping", "--timeout", "5x"}, "error: bad value '5x' for --timeout"},
        {{"ping", "--timeout", "-5"}, "error: bad value '-5' for --timeout"},
        {{"ping", "--auth", "210-200"}, "error: bad value '210-200' for --auth"},
        {{"ping", "--auth", "101,"}, "error: bad value '101,' for --auth"},
        {{"ping", "--auth", "101x"}, "error: bad value '101x' for --auth"},
        {{"ping", "--progress=1"},
         "error: unknown option --progress=1 (a word that starts with '-' goes after \"--\")"},
        {{"ping", "-x"},
         "error: unknown option -x (a word that starts with '-' goes after \"--\")"},
        {{}, "error: no command"},
        {{"--", "--timeout", "5"}, "[--timeout][5]"},
        {{"--timeout", "5", "--"}, "error: no command"},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& arg : row.args)
            shown += arg + " ";
        EXPECT_EQ(row.expected, parsed(row.args)) << shown;
    }
}

// The reason a request cannot be built, an option after the command, and
// the director's error 2 for a name no operator holds (its subscribers got
// the request) told apart from an operator's error.
TEST(Call, WhatANewcomerIsToldAndTheStatusItEndsWith)
{
    Agent agent;
    ASSERT_TRUE(agent.ready()) << agent.log();
    // The socket as a user types its path, every slash single.
    EXPECT_NE(std::string::npos,
              agent.log().find("kra_agentd: listening on " + agent.varPath("kracon.sock") + "\n"))
        << agent.log();

    ProgramRun run = call(agent, {"send", "ve_cache", "update_vee"});
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("unknown element name 'update_vee'")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("protocol dictionary (msg/dictionary/)")) << run.err;
    run = call(agent, {"send", "ve_cache", "update_ve", "ve_list"});
    EXPECT_EQ(2, run.status);
    EXPECT_NE(std::string::npos, run.err.find("'ve_list' is not name=value")) << run.err;

    run = call(agent, {"send", "ve_cache", "update_ve", "ve_list/veid=101", "--timeout", "30"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("<ok/>")) << run.out;

    // A send to a name clients subscribed to reaches them; the sender is
    // answered error 2 and told what that does and does not say.
    Client listener(agent);
    ASSERT_TRUE(listener.connected());
    auto* events = new kracall::Inbox();
    ASSERT_EQ(0, listener.pipe()->subscribe("alerts", events));
    EXPECT_EQ("data{system{ok}}", listener.call(request("", "ping"))); // subscribed by now
    run = call(agent, {"send", "alerts", "ping"});
    EXPECT_EQ(4, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("<code>2</code>")) << run.out;
    EXPECT_NE(std::string::npos,
              run.err.find("no operator is named alerts (error 2): the director passed the "
                           "request to the clients subscribed to alerts, if any"))
        << run.err;
    KRAMessage* got = events->next(5000);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ("alerts", got->getTarget());
    got->destroy();
    listener.pipe()->unsubscribe("alerts", events);
    events->destroy();

    // An operator's own error is an error answer, without that note.
    run = call(agent, {"send", "ve_cache", "ping"});
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.out.find("<code>401</code>")) << run.out;
    EXPECT_EQ(std::string::npos, run.err.find("no operator")) << run.err;
    // So is the director's own refusal of a system command.
    run = call(agent, {"send", "system", "cancel"});
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.out.find("message_id is absent")) << run.out;
    EXPECT_EQ(std::string::npos, run.err.find("no operator")) << run.err;

    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}

// A command line kra_call cannot take is told in one line first, as a bad
// option is, then the usage; it ends with 2 before any connection.
TEST(Call, AWrongCommandIsNamedBeforeTheUsage)
{
    kratest::TempDir root;
    struct Row {
        std::vector<std::string> args;
        std::string expected; // the first line of the standard error
    };
    const Row rows[] = {
        {{"pingg"}, "kra_call: unknown command 'pingg'"},
        {{"--", "--timeout"}, "kra_call: unknown command '--timeout'"},
        {{"send"}, "kra_call: send needs TARGET and COMMAND"},
        {{"send", "system"}, "kra_call: send needs TARGET and COMMAND"},
        {{"subscribe"}, "kra_call: subscribe needs NAME"},
        {{"subscribe", "alerts", "now"},
         "kra_call: subscribe takes one NAME: 'now' is one too many"},
        {{"ping", "now"}, "kra_call: ping takes no words after it: 'now'"},
        {{"config", "--", "--all"}, "kra_call: config takes no words after it: '--all'"},
        {{"ping", "--timeout"}, "kra_call: --timeout needs a value"},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& arg : row.args)
            shown += arg + " ";
        const ProgramRun run = callWithoutDaemon(root, row.args);
        EXPECT_EQ(2, run.status) << shown;
        EXPECT_EQ(row.expected, run.err.substr(0, run.err.find('\n'))) << shown;
        EXPECT_NE(std::string::npos, run.err.find("\nusage: kra_call ")) << shown << run.err;
        EXPECT_EQ("", run.out) << shown;
    }
}

// Without a daemon on the root: the system's reason, and where the socket is
// looked for and why there.
TEST(Call, NoConnectionSaysWhyAndWhereToLook)
{
    kratest::TempDir root(kratest::TempDir::kPlainPath); // the socket path holds it
    const std::string socket = root.path() + "/var/kragent/kracon.sock";
    const std::string hint = "kra_call: is a daemon running on the root " + root.path() +
                             "? KRA_TMPDIR names the root (scripts/run prints it); unset or "
                             "empty, it is /\n";
    ProgramRun run = callWithoutDaemon(root, {"ping"});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("kra_call: can't connect to " + socket + ": No such file or directory\n" + hint,
              run.err);

    ASSERT_TRUE(kratest_e2e::leaveDeadSocket(socket));
    run = callWithoutDaemon(root, {"ping"});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("kra_call: can't connect to " + socket + ": Connection refused\n" + hint, run.err);
}

// Another user, refused by the daemon's private var/kragent while it serves
// the root, is told whom the socket admits, not asked whether a daemon runs.
TEST(Call, AnotherUserIsToldWhomTheSocketAdmits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run kra_call as another uid";
    const uid_t nobody = 65534;
    // A checkout below a private folder (mktemp -d) keeps the programs out of
    // another user's reach: then there is nothing to run as that user.
    kratest::TempDir probe;
    if (kratest_e2e::runProgram({"/usr/bin/test", "-x", KRA_CALL}, probe.path(), 20000, nobody)
            .status != 0)
        GTEST_SKIP() << "uid " << nobody << " cannot reach " << KRA_CALL;
    kratest_e2e::AgentOptions options;
    // The fixture's root is private (mkdtemp), var/ as the umask makes it:
    // both opened, so that the refusal comes from var/kragent itself.
    options.prepare = [](const std::string& root) {
        chmod(root.c_str(), 0755);
        chmod((root + "/var").c_str(), 0755);
    };
    Agent agent(options);
    ASSERT_TRUE(agent.ready()) << agent.log();
    struct stat facts {};
    ASSERT_EQ(0, stat(agent.varPath("").c_str(), &facts));
    ASSERT_EQ(0700u, facts.st_mode & 07777);

    const ProgramRun run = kratest_e2e::runProgram({KRA_CALL, "ping"}, agent.root(), 20000, nobody);
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_EQ("kra_call: can't connect to " + agent.varPath("kracon.sock") +
                  ": Permission denied\n"
                  "kra_call: the socket admits only root and the daemon's user (the daemon "
                  "makes var/kragent 0700; a folder on the way to it may refuse you too)\n",
              run.err);
    // Root still gets through: the daemon was there all along.
    EXPECT_EQ(0, call(agent, {"ping"}).status);
    EXPECT_EQ("", agent.cleanEnd(agent.stop(SIGTERM, 5000)));
}
