/*
 * Tests a FuncOperator by running it in this process on a once-accesser bound to one end of a Unix
 * socket pair, while a kratest::Peer on the other end collects everything the operator sends. Each
 * fixture test builds a request from tree notation, hands it to process, and compares the rendered
 * /data of each message that arrives. The cases cover dispatch of operator commands and root
 * rights, configuration replacement and rollback, replies deferred to the event loop, progress and
 * timeout reports and where they go, VE checks through a test VE access, and vocabulary replies.
 * Messages read from the peer belong to the test and are destroyed by it; messages passed to
 * process are never destroyed by the test afterwards.
 */
#include "common/AutoDestroy.h"
#include "common/GenExec.h"
#include "connection/KRAEventLoop.h"
#include "lib/TreeBuilder.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kralibtest::TreeBuilder;
using kratest::FuncOperator;
using kratest::kFuncOp;

namespace {

using Held = auto_destroy<KRAMessage>;

// A request from client7 with id r1 holding notation below its root; a
// request without root rights may reach VE 101 only.
KRAMessage* request(const std::string& notation, bool root = true)
{
    // The origin, ID and version are fixed so that replies can be checked against "client7" and
    // "r1" and the current protocol version.
    KRAMessage* message = TreeBuilder::packet(notation);
    message->setOrigin("client7");
    message->setID("r1");
    message->setVersion(KRA_PROTOCOL_VERSION);
    // CheckVE relies on this: without root, "veid=101" is answered while "veid=103" gets 414.
    if (!root)
        message->authorization.addVE(101);
    return message;
}

// Returns the value of each "target" child in the order met, and an empty vector when the message
// has none.
std::vector<std::string> targetsOf(KRAMessage* message)
{
    std::vector<std::string> targets;
    KRAMessageIteratorPtr cursor(message->newIterator());
    // firstChild and nextSibling return 0 while a target is found, so any other result ends the
    // walk.
    for (int at = cursor->firstChild("target"); at == 0; at = cursor->nextSibling("target")) {
        std::string target;
        cursor->getValue(&target, std::string());
        targets.push_back(target);
    }
    return targets;
}

// Returns the header type so tests can compare it with flag combinations such as KRA_MSG_MORE |
// KRA_MSG_TIMEOUT.
int headerType(KRAMessage* message)
{
    int type = 0;
    message->getType(&type);
    return type;
}

// funcop in this process on a once-accesser of a socket pair; the test holds
// the other end.
class FuncOp : public testing::Test {
protected:
    // The fixture drops its own handle to the loop once op has it, so later tests reach the loop
    // only through op.getLoop(). Whatever the operator writes goes out on pair[0] and arrives at
    // the Peer reading pair[1].
    void SetUp() override
    {
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        KRAEventLoop* loop = new KRAEventLoop("funcop");
        op.setLoop(loop);
        loop->destroy();
        op.initAccesser(new KRAAccesserOnce(pair[0], &op, 1));
        peer = std::make_unique<kratest::Peer>(pair[1]);
    }

    // Every message that arrives within milliseconds of the last.
    std::vector<KRAMessage*> drain(int milliseconds = 100)
    {
        std::vector<KRAMessage*> messages;
        // Ends at the first wait that yields nothing, so every drain lasts at least one full wait
        // even when no message comes. The caller owns the returned messages and must destroy them.
        while (KRAMessage* message = peer->message(milliseconds))
            messages.push_back(message);
        return messages;
    }

    // The data of each message that came, rendered; the messages are released.
    std::vector<std::string> replies()
    {
        std::vector<std::string> rendered;
        for (KRAMessage* message : drain()) {
            // A message with no data renders as an empty string, and a reply whose data is empty
            // renders as "data".
            rendered.push_back(TreeBuilder::renderAt(message, "/data"));
            message->destroy();
        }
        return rendered;
    }

    std::vector<std::string> run(KRAMessage* message)
    {
        // Only replies sent during process or within the drain wait are collected; a reply
        // deferred to a loop timer shows up in a later replies() call.
        op.process(message);
        return replies();
    }

    // One operator per test; every case of a table test runs against this same instance and peer.
    FuncOperator op;
    std::unique_ptr<kratest::Peer> peer;
};

// errorOf(414, "Unauthorized request.") gives "error{code=414,message=Unauthorized request.}".
std::string errorOf(int code, const std::string& message)
{
    return "error{code=" + std::to_string(code) + ",message=" + message + "}";
}

// answer("ok") gives "data{" + kFuncOp + "{ok}}", the shape of a reply to one operator element.
std::string answer(const std::string& inside)
{
    return std::string("data{") + kFuncOp + "{" + inside + "}}";
}

// replies holds one rendered /data per message expected from the peer; an empty vector means no
// message at all.
struct DispatchCase {
    const char* name;
    std::string request;
    bool root;
    std::vector<std::string> replies;
};

TEST_F(FuncOp, DispatchTable)
{
    const std::string opTag = kFuncOp;
    // One request with two operator elements gets a single message with two answers. A request
    // without data gets a reply whose data is empty. After the first error in an element, the
    // later commands of that element give no answer.
    const std::vector<DispatchCase> cases = {
        {"two operator elements give two reply elements",
         "data{" + opTag + "{ping=a}," + opTag + "{ping=b}}", true,
         {"data{" + opTag + "{value=a,ok}," + opTag + "{value=b,ok}}"}},
        {"commands run in order",
         "data/" + opTag + "{ping=a,ping=b}", true, {answer("value=a,ok,value=b,ok")}},
        {"no data: an empty data", "origin=x", true, {"data"}},
        {"unknown command after a failing one keeps the first error",
         "data/" + opTag + "{determine_ve,reboot,ping}", true,
         {answer(errorOf(400, "Invalid packet: veid absent.") + "," +
                 errorOf(401, "Invalid function was specified: reboot."))}},
        {"a row without method", "data/" + opTag + "/dummy", true,
         {answer(errorOf(424, "The function \"dummy\" is not supported in this Kr version."))}},
        {"root only without root", "data/" + opTag + "{ping=a,permit_root,ping=b}", false,
         {answer("value=a,ok," + errorOf(414, "Unauthorized request."))}},
        {"root only with root", "data/" + opTag + "/permit_root", true, {answer("ok")}},
        {"allowed without root runs", "data/" + opTag + "/ping=a", false, {answer("value=a,ok")}},
        {"configuration without root", "data/" + opTag + "/configuration", false,
         {answer(errorOf(414, "Unauthorized request."))}},
        {"configuration ends the request",
         "data/" + opTag + "{configuration{timeouts{timeout=5}},ping=a}", true, {answer("ok")}},
        {"stop skips the rest but replies", "data/" + opTag + "{ping=a,stop,ping=b}", true,
         {answer("value=a,ok,ok")}},
        {"only another operator's element is a notice", "data/vem/ping", true, {}},
        {"a cancel notice is not answered", "data/system/cancel/message_id=r0", true, {}},
        {"the same command in a later element is not run after stop",
         "data{" + opTag + "/stop," + opTag + "/ping=b}", true, {answer("ok")}},
    };
    // Checking GenExec::callback after each case shows that no command leaves a program callback
    // pending for the next case.
    for (const DispatchCase& c : cases) {
        EXPECT_EQ(c.replies, run(request(c.request, c.root))) << c.name;
        EXPECT_EQ(nullptr, GenExec::callback) << c.name;
    }
}

TEST_F(FuncOp, WithoutCommandTableNothingIsAnswered)
{
    // With the command table removed, ping gets no message back, while configuration is still
    // answered with ok.
    op.withoutCommands();
    EXPECT_TRUE(run(request(std::string("data/") + kFuncOp + "/ping")).empty());
    // The configuration is every operator's, table or not.
    EXPECT_EQ(std::vector<std::string>{answer("ok")},
              run(request(std::string("data/") + kFuncOp + "/configuration")));
}

// The first configuration sets timeout 5. The second one also carries "disabled" and is rejected
// with 400, and both the timeout and the stored configuration still show the first one.
TEST_F(FuncOp, ARejectedConfigurationPutsTheOldOneBack)
{
    const std::string section = std::string("data/") + kFuncOp + "/configuration";
    ASSERT_EQ(std::vector<std::string>{answer("ok")},
              run(request(section + "/timeouts/timeout=5")));
    EXPECT_EQ(5, op.getTimeoutS("timeout"));
    EXPECT_EQ(std::vector<std::string>{answer(
                  errorOf(400, "Invalid packet: configuration rejected."))},
              run(request(section + "{timeouts/timeout=99,disabled}")));
    // Read again from the configuration kept before.
    EXPECT_EQ(5, op.getTimeoutS("timeout"));
    // The stored configuration is a whole message, so it is rendered below the same data path that
    // the request used.
    ASSERT_NE(nullptr, op.getConfiguration());
    EXPECT_EQ("configuration{timeouts{timeout=5}}",
              TreeBuilder::renderAt(op.getConfiguration(), "/" + section));
}

TEST_F(FuncOp, DisconnectNoticeNamesTheClient)
{
    // A system broadcast with src/index=7 added: it is not answered, but op records the origin and
    // the index as strings.
    Held notice(request("data/system/broadcast/disconnected"));
    KRAMessageIteratorPtr cursor(notice->newIterator());
    TreeBuilder::add(cursor.get(), "src/index=7");
    // The iterator is dropped before the message is handed over, and release keeps Held from
    // destroying what process has been given.
    cursor.reset();
    EXPECT_TRUE(run(notice.release()).empty());
    EXPECT_EQ("client7", op.lastDisconnect().first);
    EXPECT_EQ("7", op.lastDisconnect().second);
}

TEST_F(FuncOp, ALaterReplyComesOnceFromTheLoop)
{
    // respond holds the reply back, so process itself sends nothing.
    EXPECT_TRUE(run(request(std::string("data/") + kFuncOp + "{respond,ping}")).empty());
    op.getLoop()->getTimeout(); // runs the due timers
    // The deferred reply arrives after the due timers have run, and running them again sends
    // nothing more.
    EXPECT_EQ(std::vector<std::string>{answer("ok")}, replies());
    op.getLoop()->getTimeout();
    EXPECT_TRUE(replies().empty());
}

TEST_F(FuncOp, ProgramLinesBecomeReportsBeforeTheReply)
{
    // Progress is set so the lines of the program that exec starts come back as reports, each sent
    // ahead of the final reply.
    KRAMessage* message = request(std::string("data/") + kFuncOp + "/exec");
    message->setProgress(1);
    op.process(message);
    // A long wait gives the program time to produce its three lines and finish.
    std::vector<KRAMessage*> came = drain(2000);
    ASSERT_EQ(4u, came.size());
    const char* lines[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        KRAMessageIteratorPtr cursor(came[i]->newIterator());
        std::string text;
        int status = 0;
        // Each line report is a KRA_MSG_MORE message with the text in Base64, status 2 and no
        // percent field; seekPresence returns non-zero when the path is absent.
        EXPECT_EQ(KRA_MSG_MORE, headerType(came[i]));
        EXPECT_EQ(0, cursor->getValueBase64(&text, "/data/progress/message"));
        EXPECT_EQ(0, cursor->getValue(&status, "/data/progress/status"));
        EXPECT_EQ(lines[i], text);
        EXPECT_EQ(2, status);
        EXPECT_NE(0, cursor->seekPresence("/data/progress/percent"));
    }
    EXPECT_EQ(answer("ok"), TreeBuilder::renderAt(came[3], "/data"));
    for (KRAMessage* m : came)
        m->destroy();
    EXPECT_EQ(nullptr, GenExec::callback);
    EXPECT_EQ(3, op.linesSeen());
}

// ---- reports ------------------------------------------------------------------

struct ReportCase {
    // Inputs per case: the request's progress and log flags and whether the operator is marked
    // started; targets lists the expected recipients of the single report.
    int progress;
    int log;
    bool started;
    std::vector<std::string> targets; // of the one report; empty: none sent
};

TEST_F(FuncOp, ProgressGoesWhereTheFlagsSay)
{
    const std::string log = FuncOperator::kLogSubscription;
    // The progress flag alone sends the report to client7. The log flag alone sends it to the log
    // subscription, but only once the operator is started. Both flags with started give one report
    // with two targets, client7 first.
    const std::vector<ReportCase> cases = {
        {0, 0, false, {}},
        {0, 0, true, {}},
        {1, 0, false, {"client7"}},
        {1, 0, true, {"client7"}},
        {0, 1, false, {}},
        {0, 1, true, {log}},
        {1, 1, false, {"client7"}},
        {1, 1, true, {"client7", log}},
    };
    for (const ReportCase& c : cases) {
        Held message(request("data"));
        message->setProgress(c.progress);
        message->setLog(c.log);
        KRAMessageIteratorPtr cursor(message->newIterator());
        op.markStarted(c.started);
        // Text "half", percent 50, status 2 and the step "copy" come back as percent=50,
        // op=<kFuncOp>.copy and status=2.
        op.reportProgress(cursor.get(), "half", 50, 2, "copy", nullptr);
        std::vector<KRAMessage*> came = drain();
        // For example, progress 1, log 0 and started true give the label "110".
        std::string label = std::to_string(c.progress) + std::to_string(c.log) +
                            std::to_string(c.started);
        ASSERT_EQ(c.targets.empty() ? 0u : 1u, came.size()) << label;
        if (came.empty())
            continue;
        EXPECT_EQ(c.targets, targetsOf(came[0])) << label;
        // The message is Base64, which the rendering shows by name only.
        EXPECT_EQ("data{progress{message,percent=50,op=" + std::string(kFuncOp) +
                      ".copy,status=2}}",
                  TreeBuilder::renderAt(came[0], "/data"))
            << label;
        came[0]->destroy();
    }
}

// A report with empty text and percent -1 sends nothing by itself. Once a timeout of 40 has been
// granted, the same call sends a MORE|TIMEOUT message carrying 40 again.
TEST_F(FuncOp, EmptyProgressSendsNothingButRenewsAGrantedTimeout)
{
    Held message(request("data"));
    message->setProgress(1);
    message->setTimeoutLimit(100);
    KRAMessageIteratorPtr cursor(message->newIterator());
    op.reportProgress(cursor.get(), "", -1, 0, nullptr, nullptr);
    EXPECT_TRUE(replies().empty());
    ASSERT_EQ(0, op.reportTimeout(cursor.get(), 40));
    // This single message is the grant itself.
    ASSERT_EQ(1u, replies().size());
    op.reportProgress(cursor.get(), "", -1, 0, nullptr, nullptr);
    std::vector<KRAMessage*> came = drain();
    ASSERT_EQ(1u, came.size());
    int timeout = 0;
    came[0]->getTimeout(&timeout);
    EXPECT_EQ(KRA_MSG_MORE | KRA_MSG_TIMEOUT, headerType(came[0]));
    EXPECT_EQ(40, timeout);
    came[0]->destroy();
}

// The message, percent and status of the one progress report that came.
std::string progressOf(std::vector<KRAMessage*> came)
{
    if (came.size() != 1)
        return "reports: " + std::to_string(came.size());
    KRAMessageIteratorPtr cursor(came[0]->newIterator());
    std::string text;
    int percent = -2;
    int status = -2;
    cursor->getValueBase64(&text, "/data/progress/message");
    cursor->getValue(&percent, "/data/progress/percent");
    cursor->getValue(&status, "/data/progress/status");
    IDRangeArray list;
    cursor->seek("/data/progress");
    // The VE list read from the progress node turns into ranges, for example "101,103-105"; with
    // no VEs it renders empty.
    cursor->getVEList(list, false);
    // The report is destroyed here, so callers pass drain() directly.
    came[0]->destroy();
    return text + "|" + std::to_string(percent) + "|" + std::to_string(status) + "|" +
           std::string(list);
}

// prepare sets the operation name, the VEs and an error text. A start report has percent 0 and
// status 1. A finish report has percent 100, with status 3 when the error is empty and status 4
// with the error text when it is not. When reportStart's third argument is given and no VEs are,
// that argument names the operation in the text.
TEST_F(FuncOp, StartAndFinishTexts)
{
    Held message(request("data"));
    message->setProgress(1);
    KRAMessageIteratorPtr cursor(message->newIterator());
    IDRangeArray ves;
    // VEs 101, 103, 104 and 105 collapse to 101,103-105 in both the text and the list.
    for (int veid : {101, 103, 104, 105})
        ves.insert(unsigned(veid));
    op.prepare("create", ves, "");
    op.reportStart(cursor.get(), "from centos", "");
    EXPECT_EQ("Operation create with the VPS(s) VEID101,103-105 from centos is started.|0|1|"
              "101,103-105",
              progressOf(drain()));
    op.reportFinish(cursor.get());
    EXPECT_EQ("Operation create with the VPS(s) VEID101,103-105 from centos is finished "
              "successfully.|100|3|101,103-105",
              progressOf(drain()));

    op.prepare("create", IDRangeArray(), "disk full");
    op.reportStart(cursor.get(), "", "Copying");
    EXPECT_EQ("Copying is started.|0|1|", progressOf(drain()));
    op.reportFinish(cursor.get());
    EXPECT_EQ("Copying is finished with errors: disk full.|100|4|", progressOf(drain()));
}

TEST_F(FuncOp, TimeoutBelowTheLimitIsReportedAboveItHandsTheRequestBack)
{
    Held message(request("data"));
    message->setTimeoutLimit(100);
    KRAMessageIteratorPtr cursor(message->newIterator());

    // 60 is below the limit of 100, so 0 is returned and a bare MORE|TIMEOUT message goes out: it
    // keeps ID r1, carries 60, and has no origin and an empty data.
    EXPECT_EQ(0, op.reportTimeout(cursor.get(), 60));
    std::vector<KRAMessage*> came = drain();
    ASSERT_EQ(1u, came.size());
    std::string id;
    int timeout = 0;
    came[0]->getID(&id);
    came[0]->getTimeout(&timeout);
    EXPECT_EQ("r1", id);
    EXPECT_EQ(60, timeout);
    EXPECT_EQ(KRA_MSG_MORE | KRA_MSG_TIMEOUT, headerType(came[0]));
    EXPECT_EQ("", came[0]->getOrigin());
    EXPECT_EQ("", TreeBuilder::renderAt(came[0], "/data"));
    came[0]->destroy();

    // 500 exceeds the limit: -1 is returned, the state becomes 1, and the request goes back with
    // the REQUEUE bit set, timeout 500 and its origin client7.
    EXPECT_EQ(-1, op.reportTimeout(cursor.get(), 500));
    EXPECT_EQ(1, op.getState());
    came = drain();
    ASSERT_EQ(1u, came.size());
    came[0]->getTimeout(&timeout);
    EXPECT_EQ(KRA_MSG_REQUEUE, headerType(came[0]) & KRA_MSG_REQUEUE);
    EXPECT_EQ(500, timeout);
    EXPECT_EQ("client7", came[0]->getOrigin());
    came[0]->destroy();

    // Handed back once: clamped to the limit, never handed back again.
    op.setState(0);
    // With the state reset to 0, a timeout of 900 is reported as 100, the limit, and the state
    // stays 0.
    EXPECT_EQ(0, op.reportTimeout(cursor.get(), 900));
    EXPECT_EQ(0, op.getState());
    came = drain();
    ASSERT_EQ(1u, came.size());
    came[0]->getTimeout(&timeout);
    EXPECT_EQ(KRA_MSG_MORE | KRA_MSG_TIMEOUT, headerType(came[0]));
    EXPECT_EQ(100, timeout);
    came[0]->destroy();
}

TEST_F(FuncOp, AHandedBackRequestGetsNoReply)
{
    // timeout=500 is above the limit of 100, so the request is handed back.
    KRAMessage* message = request(std::string("data/") + kFuncOp + "{timeout=500,ping}");
    message->setTimeoutLimit(100);
    message->setType(KRA_MSG_REQUEST);
    op.process(message);
    std::vector<KRAMessage*> came = drain();
    ASSERT_EQ(1u, came.size());
    // Only the handed-back request arrives, its type still KRA_MSG_REQUEST plus REQUEUE; ping gets
    // no answer.
    EXPECT_EQ(KRA_MSG_REQUEST | KRA_MSG_REQUEUE, headerType(came[0]));
    came[0]->destroy();
}

// ---- configuration and reply building -----------------------------------------

TEST(FuncOpConfiguration, NodeIDAndKnownTimeouts)
{
    // reconfigure returns -1 with no configuration, and also with one that lacks a kFuncOp
    // section, though the node id is still read from the global section. With a kFuncOp section it
    // returns 0. Setting the configuration to null makes it -1 again.
    FuncOperator op;
    EXPECT_EQ(-1, op.reconfigure());
    Held other(request("data/global/configuration/id=node5"));
    op.setConfiguration(other.get());
    EXPECT_EQ(-1, op.reconfigure());
    EXPECT_EQ("node5", op.getNodeID());

    Held configuration(request(std::string("data{global/configuration/id=node6,") + kFuncOp +
                               "/configuration/timeouts{timeout=7,reboot=9,exec=soon}}"));
    op.setConfiguration(configuration.get());
    EXPECT_EQ(0, op.reconfigure());
    EXPECT_EQ("node6", op.getNodeID());
    EXPECT_EQ(7, op.getTimeoutS("timeout"));
    EXPECT_EQ(60, op.getTimeoutS("exec"));  // unreadable: kept
    EXPECT_EQ(0, op.getTimeoutS("reboot")); // unknown: not added
    op.setConfiguration(nullptr);
    EXPECT_EQ(-1, op.reconfigure());
}

TEST(FuncOpReply, ErrorsOkAndUnknownCodes)
{
    Held reply(request("data"));
    KRAMessageIteratorPtr cursor(reply->newIterator());
    ASSERT_EQ(0, cursor->seek("/data"));
    // A code without a text in its table gives a code only: 9999 here, and 1304, which KRAErrors
    // lacks but VOCErrors has.
    EXPECT_EQ(0, KRAOperatorFunctional::addError(cursor.get(), KRAErrors, 9999));
    EXPECT_EQ(0, KRAOperatorFunctional::addError(cursor.get(), KRAErrors, 1304));
    EXPECT_EQ(0, KRAOperatorFunctional::addError(cursor.get(), VOCErrors, 1304, "%s%n"));
    // The argument is put in as plain text and is not read as a format, so "%s%n" shows up
    // unchanged. In the VOCErrors 1304 text, which has no place for it, it does not show up at
    // all.
    EXPECT_EQ(0, KRAOperatorFunctional::addError(cursor.get(), KRAErrors, 401, "%s%n"));
    EXPECT_EQ(0, KRAOperatorFunctional::addOk(cursor.get()));
    EXPECT_EQ("data{error{code=9999},error{code=1304},"
              "error{code=1304,message=No such parameter in KR vocabulary}," +
                  errorOf(401, "Invalid function was specified: %s%n.") + ",ok}",
              TreeBuilder::render(cursor.get()));
}

// ---- VE checks ----------------------------------------------------------------

// VE 101 exists, 102 is known but does not exist.
class TestVEAccess : public KRAVEAccess {
public:
    KRAVEList* getVEList() override { return nullptr; }
    KRAKRConfig* getKRConfig() override { return newKRConfig(); }
    // Only 101 and 102 yield a KRAVECore; any other id gives null, which CheckVE shows as 417 for
    // 555.
    KRAVECore* getVE(int veid) override
    {
        if (veid != 101 && veid != 102)
            return nullptr;
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        auto* ve = new KRAVECore(veid, bufs.get());
        // 101 gets state 5 and 102 state 1; CheckVE shows 102 reported as not existing.
        ve->state = veid == 101 ? 5 : 1;
        return ve;
    }
    int saveKRConfig(const KRAKRConfig&) override { return 0; }
    int saveVEConfig(int, const KRAVEConfig&, bool) override { return 0; }
    int construct() override { return 0; }
};
KRADeclareVEAccess<TestVEAccess> testVEAccess;

struct CheckCase {
    const char* name;
    // When command begins with '{' it is appended right after determine_ve; otherwise it goes
    // after a slash.
    std::string command; // below determine_ve
    bool root;
    std::string replied;
};

TEST_F(FuncOp, CheckVE)
{
    ASSERT_EQ(0, KRAVEAccess::setDefaultAccess(typeid(TestVEAccess)));
    // flags=1 with no veid answers veid=0 for root and 414 without it. Without the flag a missing
    // veid is 400. flags=2 lets a VE outside the allowed list be checked, so 102 fails on
    // existence with 417 rather than on rights with 414.
    const std::vector<CheckCase> cases = {
        {"flag 1, no veid, root: the node", "flags=1", true, "veid=0"},
        {"flag 1, no veid, no root", "flags=1", false, errorOf(414, "Unauthorized request.")},
        {"no flag, no veid", "flags=0", true, errorOf(400, "Invalid packet: veid absent.")},
        {"not allowed", "veid=103", false, errorOf(414, "Unauthorized request.")},
        {"flag 2: used though not allowed", "{flags=2,veid=102}", false,
         errorOf(417, "The specified VE doesn't exist: veid = 102.")},
        {"allowed and existing", "veid=101", false, "veid=101"},
        {"unknown", "veid=555", true, errorOf(417, "The specified VE doesn't exist: veid = 555.")},
    };
    for (const CheckCase& c : cases) {
        std::string notation = std::string("data/") + kFuncOp + "/determine_ve";
        // "flags=1" gives ".../determine_ve/flags=1"; "{flags=2,veid=102}" gives
        // ".../determine_ve{flags=2,veid=102}".
        notation += c.command[0] == '{' ? c.command : "/" + c.command;
        EXPECT_EQ(std::vector<std::string>{answer(c.replied)}, run(request(notation, c.root)))
            << c.name;
    }
}

// ---- vocabulary replies -------------------------------------------------------

TEST_F(FuncOp, Vocabulary)
{
    auto vocabulary = voctest::vocabularyOf(voctest::agentVocabularyText());
    // The vocabulary is set on the class, not on op, and is cleared at the end of the test.
    FuncOperator::setVocabulary(vocabulary.get());
    const std::string ask = std::string("data/") + kFuncOp + "/get_vocabulary";
    struct Case {
        const char* name;
        std::string request;
        int version;
        std::string replied;
    };
    const std::string parameters =
        "parameter{id=vocversion,data=4.0.0},parameter{id=platform,data=Linux}";
    // An unknown parameter gives 1304 and ends the reply, so vocversion, asked for after it, is
    // not answered.
    const std::vector<Case> cases = {
        {"named parameters", ask + "{parameter=vocversion,parameter=platform}", 30003,
         parameters},
        {"a category", ask + "/category=kr_global", 30003,
         "parameter{id=KR_BRIDGE,category=kr_global,data=br0}"},
        {"unknown parameter ends the reply",
         ask + "{parameter=platform,parameter=nothing,parameter=vocversion}", 30003,
         "parameter{id=platform,data=Linux}," +
             errorOf(1304, "No such parameter in KR vocabulary")},
        {"unknown category", ask + "/category=nothing", 30003,
         errorOf(1303, "No such category in KR vocabulary")},
    };
    for (const Case& c : cases) {
        KRAMessage* message = request(c.request);
        message->setVersion(c.version);
        EXPECT_EQ(std::vector<std::string>{answer(c.replied)}, run(message)) << c.name;
    }
    // Everything: the categories only above 30000.
    for (int version : {30000, 30003}) {
        KRAMessage* message = request(ask);
        message->setVersion(version);
        std::vector<std::string> replied = run(message);
        ASSERT_EQ(1u, replied.size());
        EXPECT_NE(std::string::npos, replied[0].find("parameter{id=KMEMSIZE,category=qos"));
        EXPECT_EQ(version > 30000, replied[0].find("category{id=kr_tune}") != std::string::npos)
            << version;
    }
    FuncOperator::setVocabulary(nullptr);
}

TEST(FuncOpVocabulary, AnUnreadableVocabularyIs1301)
{
    // When freshRoot yields a path, the body runs against an agent started there. Otherwise the
    // test reruns itself by name through runFreshAt under a temporary directory and expects 0.
    if (const char* root = voctest::freshRoot()) {
        // A directory where the vocabulary file belongs: no one reads it,
        // root neither.
        std::string dir = voctest::startAgentAt(root);
        // A directory at the vocabulary file's path makes opening the vocabulary fail.
        ASSERT_EQ(0, mkdir((dir + "/kragent.voc.linux").c_str(), 0755));
        Held message(request("data"));
        KRAMessageIteratorPtr in(message->newIterator());
        Held reply(request("data"));
        KRAMessageIteratorPtr out(reply->newIterator());
        ASSERT_EQ(0, out->seek("/data"));
        // getVOC returns 1301 and writes the matching error under the output cursor's /data.
        EXPECT_EQ(1301, getVOC(in.get(), out.get(), nullptr));
        EXPECT_EQ("data{" + errorOf(1301, "Can not open KR vocabulary") + "}",
                  TreeBuilder::render(out.get()));
        return;
    }
    kratest::TempDir root;
    EXPECT_EQ(0, voctest::runFreshAt("FuncOpVocabulary.AnUnreadableVocabularyIs1301", root.path()));
}

} // namespace
