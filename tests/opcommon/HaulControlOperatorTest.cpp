#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/FileDescriptors.h"
#include "connection/KRAEventLoop.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "opcommon/DRAConnectHandler.h"
#include "opcommon/DRAHaulControlErrors.h"
#include "opcommon/DRAHaulSerializerBaseAgentInternal.h"
#include "opcommon/support/StreamStandIn.h"
#include "opcommon/support/ToyHaul.h"
#include "runtime/agent/KRAAgentHWNode.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kralibtest::TreeBuilder;
using kraopcommontest::kToyHaul;
using kraopcommontest::ToyHaulOperator;
using kraopcommontest::ToyParams;
using kraopcommontest::ToySerializer;
using kraopcommontest::ToySwitches;

namespace {

using Held = auto_destroy<KRAMessage>;

const std::string kOp = kToyHaul;
const std::string kTarget = "target{address=n2,serializer_id=drafiletransfer_deserializer,index=3}";

// A request from client7 with id r1 holding the commands under the
// operator's element; long enough a time-out limit for create, progress on.
KRAMessage* request(const std::string& commands, bool root = true)
{
    KRAMessage* message = TreeBuilder::packet("data/" + kOp + "/" + commands);
    message->setOrigin("client7");
    message->setID("r1");
    message->setVersion(KRA_PROTOCOL_VERSION);
    message->setProgress(1);
    message->setTimeoutLimit(DRAHaulControlOperator::kHeavyTimeout);
    if (!root)
        message->authorization.addVE(101);
    return message;
}

int typeOf(KRAMessage* message)
{
    int type = 0;
    message->getType(&type);
    return type;
}

std::string errorOf(int code, const std::string& message)
{
    return "error{code=" + std::to_string(code) + ",message=" + message + "}";
}

// One message the operator sent: its data rendered, its type.
struct Sent {
    std::string data;
    int type;
};

// toyhaul on a once-accesser of a socket pair, the test holding the other
// end, in a child process of the case's own with an agent root of its own:
// the operator's clients' stream sockets lie below the agent root, which
// the first path asked fixes for the whole process, so the cases after it
// in this program keep theirs.
class HaulOp : public testing::Test {
protected:
    // Runs body there, the operator set up; the child's failures are the case's.
    void inOwnRoot(const std::function<void()>& body)
    {
        EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string&) {
                      start();
                      body();
                  }));
    }

    void start()
    {
        // Where the clients' stream sockets are: a missing one is a missing
        // socket, not a missing folder.
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        KRAEventLoop* loop = new KRAEventLoop("toyhaul");
        op.setLoop(loop);
        loop->destroy();
        op.initAccesser(new KRAAccesserOnce(pair[0], &op, 1));
        op.init();
        peer = std::make_unique<kratest::Peer>(pair[1]);
    }

    // The operator writes before process() returns: a short wait finds all.
    std::vector<Sent> sent()
    {
        std::vector<Sent> messages;
        while (KRAMessage* message = peer->message(5)) {
            messages.push_back({TreeBuilder::renderAt(message, "/data"), typeOf(message)});
            message->destroy();
        }
        return messages;
    }

    std::vector<Sent> run(const std::string& commands, bool root = true)
    {
        op.process(request(commands, root));
        return sent();
    }

    // The answer of the one reply the command gave, "" when none or more.
    std::string answer(const std::string& commands, int* bits = nullptr, bool root = true)
    {
        std::vector<Sent> came = run(commands, root);
        // Time-out and progress reports are not answers.
        std::string data;
        int count = 0;
        for (const Sent& one : came) {
            if (one.data.empty() || one.data == "data" ||
                one.data.compare(0, 13, "data{progress") == 0)
                continue;
            data = one.data;
            if (bits)
                *bits = one.type & DRAHaulControlOperator::kHaulAnswerBits;
            ++count;
        }
        if (count != 1)
            return "replies: " + std::to_string(count);
        const std::string prefix = "data{" + kOp + "{";
        if (data.compare(0, prefix.size(), prefix) != 0)
            return data;
        return data.substr(prefix.size(), data.size() - prefix.size() - 2);
    }

    ToyHaulOperator op;
    std::unique_ptr<kratest::Peer> peer;
};

// One row: the switches, the commands that go before (their answers are
// not looked at), the command and what it answers and leaves.
struct Row {
    const char* name;
    ToySwitches switches;
    std::vector<std::string> before;
    std::string command;
    std::string answer;
    int bits;
    bool serializerAfter;
    int paramsAfter;
};

ToySwitches with(void (*set)(ToySwitches&))
{
    ToySwitches switches;
    set(switches);
    return switches;
}

const std::string kInit = "init{param/value=v," + kTarget + "}";
// A second init of the same haul, with a record and a peer of its own.
const std::string kInitAgain =
    "init{param/value=w,target{address=n1,serializer_id=drafiletransfer_deserializer,index=3}}";

TEST_F(HaulOp, FailureTable)
{
    inOwnRoot([&] {
        const ToySwitches plain;
        const std::vector<Row> rows = {
            {"create: no serializer", with([](ToySwitches& s) { s.noSerializer = true; }), {},
             "create", errorOf(3302, "Can't create serializer"), 0, false, 0},
            {"create: the serializer's create fails",
             with([](ToySwitches& s) { s.failCreate = true; }), {}, "create",
             errorOf(3302, "Can't create serializer"), 0, false, 0},
            {"create", plain, {}, "create", "ok", 17, true, 0},
            {"a second create first ends the haul", plain, {"create", kInit}, "create", "ok", 17,
             true, 0},
            {"init without create", plain, {}, kInit, errorOf(3301, "Can't init serializer"), 17,
             false, 0},
            {"init without param", plain, {"create"}, "init/" + kTarget,
             errorOf(400, "Invalid packet: need parameters."), 17, true, 0},
            {"init with wrong parameters", plain, {"create"},
             "init{param/value=bad," + kTarget + "}",
             errorOf(400, "Invalid packet: wrong parameters."), 17, true, 0},
            {"init whose target lacks index", plain, {"create"},
             "init{param/value=v,target{address=n2,serializer_id=drafiletransfer_deserializer}}",
             errorOf(400, "Invalid packet: need target to connect."), 17, true, 0},
            {"the serializer's init fails", with([](ToySwitches& s) { s.failInit = true; }),
             {"create"}, kInit,
             errorOf(3305, "DRAHaulControlOperator with id '" + kOp +
                               "' stage 'init' failed : no room for 100%s"),
             17, true, 1},
            {"init", plain, {"create"}, kInit, "ok", 17, true, 1},
            {"a second init frees the record it replaces", plain, {"create", kInit}, kInitAgain,
             "ok", 17, true, 1},
            {"finish after a second init answers its record", plain, {"create", kInit, kInitAgain},
             "finish", "value=w,ok", 16, false, 0},
            {"do_stage without name", plain, {"create", kInit}, "do_stage",
             errorOf(400, "Invalid packet: need stage name."), 0, true, 1},
            {"do_stage without create", plain, {}, "do_stage/name=record",
             errorOf(3301, "Can't init serializer"), 17, false, 0},
            {"do_stage of an unknown stage", plain, {"create", kInit}, "do_stage/name=x%s",
             errorOf(3304, "Unknown stage 'x%s'"), 17, true, 1},
            {"do_stage of a row without a method", plain, {"create"}, "do_stage/name=none",
             errorOf(3304, "Unknown stage 'none'"), 17, true, 0},
            {"do_stage without a stage table", with([](ToySwitches& s) { s.noStages = true; }),
             {"create"}, "do_stage/name=record", errorOf(3304, "Unknown stage 'record'"), 17, true,
             0},
            {"a failing stage", plain, {"create", kInit}, "do_stage/name=fail",
             errorOf(3305, "DRAHaulControlOperator with id '" + kOp +
                               "' stage 'fail' failed : disk full at 100%s"),
             17, true, 1},
            {"a stage without handle", plain, {"create"}, "do_stage/name=handle",
             errorOf(400, "Invalid packet: handle required."), 17, true, 0},
            {"a stage with an unknown handle", plain, {"create"},
             "do_stage{name=handle,handle/value=h}", errorOf(3303, "Can't create handle"), 17, true, 0},
            {"finish without create", plain, {}, "finish", "ok", 16, false, 0},
            {"finish without results", plain, {"create"}, "finish", "ok", 16, false, 0},
            {"finish with results", plain, {"create", kInit}, "finish", "value=v,ok", 16, false, 0},
            {"finish after a failed init frees the record",
             with([](ToySwitches& s) { s.failInit = true; }), {"create", kInit}, "finish",
             "value=v,ok", 16, false, 0},
            {"connect whose target lacks serializer_id", plain, {"create", kInit},
             "connect/target{address=n2,index=3}",
             errorOf(400, "Invalid packet: need target to connect."), 0, true, 1},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            op.setSwitches(row.switches);
            for (const std::string& command : row.before)
                run(command);
            int bits = -1;
            EXPECT_EQ(row.answer, answer(row.command, &bits));
            EXPECT_EQ(row.bits, bits);
            EXPECT_EQ(row.serializerAfter, op.getSerializer() != nullptr);
            EXPECT_EQ(row.paramsAfter, ToyParams::live());
            EXPECT_EQ(row.serializerAfter ? 1 : 0, ToySerializer::live());
            EXPECT_EQ(0u, op.physHandleCount());
            run("finish");
            EXPECT_EQ(0, ToyParams::live());
            EXPECT_EQ(0, ToySerializer::live());
        }
    });
}

TEST_F(HaulOp, EveryCommandNeedsRoot)
{
    inOwnRoot([&] {
        for (const char* command : {"create", "finish", "connect", "connect_internal", "init",
                                    "do_stage/name=record"}) {
            SCOPED_TRACE(command);
            int bits = -1;
            EXPECT_EQ(errorOf(414, "Unauthorized request."), answer(command, &bits, false));
            EXPECT_EQ(0, bits);
        }
        EXPECT_EQ(nullptr, op.getSerializer());
    });
}

TEST_F(HaulOp, CreateAsksForTheHeavyTimeout)
{
    inOwnRoot([&] {
        // Below the limit: handed back with the heavy time-out, no answer.
        KRAMessage* shortLimit = request("create");
        shortLimit->setTimeoutLimit(300);
        op.process(shortLimit);
        KRAMessage* back = peer->message(100);
        ASSERT_NE(nullptr, back);
        Held held(back);
        int timeout = 0;
        back->getTimeout(&timeout);
        EXPECT_EQ(KRA_MSG_REQUEUE, typeOf(back) & KRA_MSG_REQUEUE);
        EXPECT_EQ(DRAHaulControlOperator::kHeavyTimeout, timeout);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(nullptr, op.getSerializer());

        // Within it: a time-out report, then ok.
        std::vector<Sent> came = run("create");
        ASSERT_EQ(2u, came.size());
        EXPECT_EQ(KRA_MSG_MORE | KRA_MSG_TIMEOUT, came[0].type);
        EXPECT_EQ("data{" + kOp + "{ok}}", came[1].data);
        EXPECT_EQ(17, came[1].type & 17);
    });
}

TEST_F(HaulOp, ProgressReachesTheRequesterOfCreate)
{
    inOwnRoot([&] {
        run("create");
        run(kInit);
        for (const char* stage : {"record", "record"}) {
            std::vector<Sent> came;
            op.process(request(std::string("do_stage/name=") + stage));
            std::vector<KRAMessage*> messages;
            while (KRAMessage* message = peer->message(5))
                messages.push_back(message);
            ASSERT_EQ(2u, messages.size());
            KRAMessageIteratorPtr progress(messages[0]->newIterator());
            std::string text;
            int status = 0;
            progress->getValueBase64(&text, "/data/progress/message");
            progress->getValue(&status, "/data/progress/status");
            EXPECT_EQ(std::string("Processing stage ") + stage, text);
            EXPECT_EQ(2, status);
            EXPECT_EQ("data{" + kOp + "{ok}}", TreeBuilder::renderAt(messages[1], "/data"));
            for (KRAMessage* message : messages)
                message->destroy();
        }
        EXPECT_EQ((std::vector<std::string>{"record", "record"}), op.ran());
        // A serializer's own report carries its percent.
        KRARequestProgressData report("half way");
        report.percent = 50;
        op.getSerializer()->throwProgress(report);
        KRAMessage* message = peer->message(100);
        ASSERT_NE(nullptr, message);
        Held held(message);
        KRAMessageIteratorPtr progress(message->newIterator());
        std::string text;
        int percent = 0;
        progress->getValueBase64(&text, "/data/progress/message");
        progress->getValue(&percent, "/data/progress/percent");
        EXPECT_EQ("half way", text);
        EXPECT_EQ(50, percent);
    });
}

TEST_F(HaulOp, ReconfigureReadsTheHeavyLimitOfTheDirectorsPool)
{
    inOwnRoot([&] {
        struct Case {
            int runAs;
            std::string configuration;
            int result;
            int heavy;
        };
        const std::string own = "," + kOp + "/configuration";
        const std::vector<Case> cases = {
            {KRA_RUN_AS_OPERATION,
             "data{opd/configuration/default_pool/heavy_timeout_limit=100000" + own + "}", 0,
             100000},
            {KRA_RUN_AS_GENERIC,
             "data{gend/configuration/default_pool/heavy_timeout_limit=100000" + own + "}", 0,
             100000},
            {KRA_RUN_AS_GENERIC,
             "data{opd/configuration/default_pool/heavy_timeout_limit=100000" + own + "}", -1,
             DRAHaulControlOperator::kHeavyTimeout},
            {KRA_RUN_AS_OPERATION, "data{opd/configuration/default_pool/pool=3" + own + "}", 0,
             DRAHaulControlOperator::kHeavyTimeout},
        };
        EXPECT_EQ(-1, op.reconfigure());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.configuration);
            ToyHaulOperator fresh;
            ConfigRunAs = c.runAs;
            Held configuration(TreeBuilder::packet(c.configuration));
            fresh.setConfiguration(configuration.get());
            EXPECT_EQ(c.result, fresh.reconfigure());
            EXPECT_EQ(c.heavy, fresh.getHeavyTimeout());
        }
        ConfigRunAs = KRA_RUN_AS_NONE;
    });
}

// The peer end attaches to the stream socket of the request's session, else
// its origin; a name that is not one client name reaches no socket, and a
// name whose socket path is too long for a socket address says so.
TEST_F(HaulOp, ConnectInternalNeedsAStreamOfAClient)
{
    inOwnRoot([&] {
        run("create");
        const std::string longName(100, 'c');
        std::string longPath;
        ASSERT_EQ(0, getStreamSocketPath(longName, &longPath));
        const std::string tooLong = "socket path '" + longPath + "' is " +
                                    std::to_string(longPath.size()) +
                                    " characters long; a socket address takes at most 107";
        for (const auto& [session, detail] : std::vector<std::pair<std::string, std::string>>{
                 {"", ""}, {"../krclient1", ""}, {"a/b", ""}, {longName, tooLong}}) {
            SCOPED_TRACE(session);
            KRAMessage* message = request("connect_internal");
            if (!session.empty())
                message->setSession(session);
            op.process(message);
            std::vector<Sent> came = sent();
            ASSERT_EQ(1u, came.size());
            EXPECT_EQ("data{" + kOp + "{" + errorOf(3306, "Connect failed : " + detail) + "}}",
                      came[0].data);
            EXPECT_EQ(17, came[0].type & 17);
            EXPECT_EQ(0u, op.physHandleCount());
        }
    });
}

TEST_F(HaulOp, ConnectHandlerAnswersOnce)
{
    inOwnRoot([&] {
        Held pending(request("connect/" + kTarget));
        DRAConnectHandler* handler = new DRAConnectHandler(&op, pending.get());
        // Anything but the switch's status 1 is not an answer.
        KRARequestProgressData running("copying");
        running.status = 2;
        handler->handleProgress(running);
        EXPECT_TRUE(sent().empty());
        // Without a request the handler has no connection.
        KRARequestProgressData switched;
        switched.status = 1;
        handler->handleProgress(switched);
        handler->handleError(KRARequestErrorData(-2, "later"));
        std::vector<Sent> came = sent();
        ASSERT_EQ(1u, came.size());
        EXPECT_EQ("data{" + kOp + "{" + errorOf(3306, "Connect failed : get connection") + "}}",
                  came[0].data);
        EXPECT_EQ(17, came[0].type & 17);
        EXPECT_TRUE(handler->answered());
        handler->destroy();
    });
}

// The peer end attaches to the stream of the request's session, else of its
// origin; a stage writes to the handle the client names, and finish closes
// every stream.
TEST_F(HaulOp, ConnectInternalAttachesAndStagesUseTheStream)
{
    inOwnRoot([&] {
        run("create");
        run(kInit);
        kraopcommontest::StreamStandIn sessionStream("krclient1");
        KRAMessage* bySession = request("connect_internal");
        bySession->setSession("krclient1");
        op.process(bySession);
        std::vector<Sent> came = sent();
        ASSERT_EQ(1u, came.size());
        EXPECT_EQ("data{" + kOp + "{ok}}", came[0].data);
        EXPECT_EQ(17, came[0].type & 17);
        kraopcommontest::StreamStandIn originStream("client7");
        int bits = 0;
        EXPECT_EQ("ok", answer("connect_internal", &bits));
        EXPECT_EQ(17, bits);
        EXPECT_EQ(2u, op.physHandleCount());

        constexpr long long kSize = 3 * 65536 + 17;
        uint64_t sum = kraopcommontest::kToyChecksumStart;
        long long got = 0;
        originStream.served();
        std::thread reader([&] {
            uint8_t block[8192];
            ssize_t n;
            while ((n = read(originStream.clientEnd(), block, sizeof(block))) > 0) {
                sum = kraopcommontest::toyChecksum(sum, block, size_t(n));
                got += n;
            }
        });
        EXPECT_EQ("size=" + std::to_string(kSize) + ",ok",
                  answer("do_stage{name=send,size=" + std::to_string(kSize) +
                         ",handle/value=client7}"));
        reader.join();
        EXPECT_EQ(kSize, got);
        uint64_t expected = kraopcommontest::kToyChecksumStart;
        for (long long i = 0; i < kSize; ++i) {
            uint8_t byte = kraopcommontest::toyPattern(uint64_t(i));
            expected = kraopcommontest::toyChecksum(expected, &byte, 1);
        }
        EXPECT_EQ(expected, sum);

        EXPECT_EQ("value=v,ok", answer("finish"));
        EXPECT_EQ(0u, op.physHandleCount());
        EXPECT_TRUE(sessionStream.closeRecordCame());
    });
}

// A message of the director's to the operator: an answer to id from origin.
KRAMessage* fromDirector(const std::string& notation, const std::string& id,
                         const std::string& origin)
{
    KRAMessage* message = TreeBuilder::packet(notation);
    message->setID(id);
    message->setOrigin(origin);
    message->setTarget(kOp);
    return message;
}

// The opening end: connect asks the director for a link to the peer's host,
// sends connect_internal over it, switches it to raw bytes and answers with
// the two stream names; the stream it keeps carries a stage's bytes, and
// finish closes it.
TEST_F(HaulOp, ConnectOpensTheStreamAndAnswersItsNames)
{
    inOwnRoot([&] {
        run("create");
        run(kInit);
        kraopcommontest::StreamStandIn stream("krclient1");
        op.process(request("connect/" + kTarget));
        Held asked(peer->message(1000));
        ASSERT_NE(nullptr, asked.get());
        std::string host;
        KRAMessageIteratorPtr(asked->newIterator())->getValue(&host, "/data/system/connect/host");
        EXPECT_EQ("n2", host);
        std::string connectID;
        asked->getID(&connectID);
        op.handleIncoming(fromDirector("data/system/id=krclient1", connectID, ""), nullptr);
        // Over the link: connect_internal for the peer's process, and the
        // request for a stream socket that raw mode makes.
        std::string internalID;
        bool socketAsked = false;
        for (int i = 0; i < 2; ++i) {
            Held out(peer->message(1000));
            ASSERT_NE(nullptr, out.get());
            EXPECT_EQ("krclient1", out->getTarget());
            KRAMessageIteratorPtr cursor(out->newIterator());
            if (cursor->seekPresence(std::string("/data/") + kraopcommontest::kToyPeer +
                                     "/connect_internal") == 0)
                out->getID(&internalID);
            socketAsked =
                socketAsked || cursor->seekPresence(std::string("/data/create_socket")) == 0;
        }
        ASSERT_FALSE(internalID.empty());
        EXPECT_TRUE(socketAsked);
        EXPECT_TRUE(sent().empty());

        op.handleIncoming(fromDirector("data/switch_to_raw/value=h2", internalID, "krclient1"),
                          nullptr);
        std::vector<Sent> came = sent();
        ASSERT_EQ(1u, came.size());
        EXPECT_EQ("data{" + kOp + "{handle_pair{src{value=krclient1},dst{value=h2}}}}",
                  came[0].data);
        EXPECT_EQ(17, came[0].type & 17);
        ASSERT_EQ(1u, op.physHandleCount());

        stream.served();
        long long got = 0;
        std::thread reader([&] {
            char block[4096];
            ssize_t n;
            while ((n = read(stream.clientEnd(), block, sizeof(block))) > 0)
                got += n;
        });
        EXPECT_EQ("size=1000,ok", answer("do_stage{name=send,size=1000,handle/value=krclient1}"));
        reader.join();
        EXPECT_EQ(1000, got);
        EXPECT_EQ("value=v,ok", answer("finish"));
        EXPECT_EQ(0u, op.physHandleCount());
        // The stream's end ends the link: the director says so, the pipe
        // closes, and the connect, answered already, is not answered again.
        op.handleIncoming(fromDirector("data/system/broadcast/disconnected", "", "krclient1"),
                          nullptr);
        for (const Sent& after : sent())
            EXPECT_EQ(std::string::npos, after.data.find(kOp)) << after.data;
    });
}

// The switch's status 1 on a request that did not go over an exclusive
// pipe: the handler finds no stream and says which piece was missing.
TEST_F(HaulOp, ConnectHandlerNeedsAnExclusivePipe)
{
    inOwnRoot([&] {
        Held pending(request("connect/" + kTarget));
        auto_destroy<KRAAgentHWNode> node(new KRAAgentHWNode("", &op, false, false));
        DRAHaulSerializerBaseAgentInternal proxy(node.get());
        proxy.setId(kraopcommontest::kToyPeer);
        DRAConnectHandler* handler = new DRAConnectHandler(&op, pending.get());
        handler->copy();
        proxy.async(handler, nullptr);
        ASSERT_EQ(0, proxy.connectInternal());
        KRARequestProgressData switched;
        switched.status = 1;
        handler->handleProgress(switched);
        std::vector<Sent> came = sent();
        ASSERT_EQ(2u, came.size());
        EXPECT_EQ("data{" + std::string(kraopcommontest::kToyPeer) + "{connect_internal}}",
                  came[0].data);
        EXPECT_EQ("data{" + kOp + "{" + errorOf(3306, "Connect failed : get pipe") + "}}",
                  came[1].data);
        EXPECT_TRUE(handler->answered());
        // The request's end reaches the handler's error path: no second answer.
        handler->abort(-3);
        EXPECT_TRUE(sent().empty());
        handler->destroy();
    });
}

// A haul open when the runtime's time-out sends SIGTERM: the haul ends, the
// process goes on, and finish still answers.
TEST_F(HaulOp, SigtermEndsTheHaulNotTheProcess)
{
    inOwnRoot([&] {
        run("create");
        run(kInit);
        ASSERT_NE(nullptr, op.getSerializer());
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The signal is dispatched by the running loop, on its thread.
            KRAEventLoop* loop = op.getLoop();
            std::thread thread([loop] { loop->loop(); });
            kill(getpid(), SIGTERM);
            // The haul is the loop's: looked at on its thread.
            bool ended = kratest::within(2000, [&] {
                bool gone = false;
                kratest::runOnLoopThread(
                    loop,
                    [&] {
                        gone = op.getSerializer() == nullptr && ToyParams::live() == 0 &&
                               ToySerializer::live() == 0;
                    },
                    2000);
                return gone;
            });
            loop->stopLoop();
            thread.join();
            op.process(request("finish"));
            _exit(ended ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
        std::vector<Sent> came = sent();
        ASSERT_EQ(1u, came.size());
        EXPECT_EQ("data{" + kOp + "{ok}}", came[0].data);
        EXPECT_EQ(16, came[0].type & 17);
    });
}

} // namespace
