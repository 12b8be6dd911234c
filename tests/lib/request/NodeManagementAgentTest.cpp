// The node management client: the command each operation sends (one table
// of golden layouts), the protocol version rule of the vocabulary commands,
// the answer parsers, and a configuration that cannot be written.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"

#include "common/AutoDestroy.h"
#include "connection/KRAPipe.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeManagementAgent.h"
#include "lib/request/KRAHWNodeManagementAnswers.h"
#include "lib/request/KRAVOCAgent.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

using Sent = SentPacket;

// Sends one call asynchronously on a capturing connection (no node) and
// returns the packet it posted; the request then ends as if its link dropped.
Sent send(const std::function<int(KRAHWNodeManagementAgent*)>& call)
{
    // Delegates to the shared capture helper for this agent type; the call's return value is
    // dropped, and only the posted packet's target and data are checked.
    return sendCaptured<KRAHWNodeManagementAgent>(call);
}

// A configuration holding tree below its packet root.
KRAConfiguration* configurationOf(const std::string& tree)
{
    // The caller owns the returned configuration; each use here hands it straight to a Ref.
    return new KRAConfiguration(TreeBuilder::packet(tree));
}

// A reply with a cursor on element path.
struct Reply {
    // it is built only when the tree parsed into a message; a null cursor or a seek that does not
    // return 0 fails the test with the tree printed, and the parser calls below still run.
    Reply(const std::string& tree, const std::string& path)
        : message(TreeBuilder::packet(tree)), it(message.get() ? message->newIterator() : nullptr)
    {
        EXPECT_TRUE(it && it->seek(path) == 0) << tree;
    }
    // Must stay declared before it: members are initialised in declaration order, and the cursor's
    // initialiser reads message.
    auto_destroy<KRAMessage> message;
    KRAMessageIteratorPtr it;
};

} // namespace

// Each row's call goes through send on its own capturing connection, and the packet it posted is
// compared with the row's golden layout.
TEST(NodeManagementAgentTest, EachOperationSendsItsCommand)
{
    Ref<KRAVOCAgent> voc(new KRAVOCAgent);
    Ref<KRAConfiguration> conf(new KRAConfiguration(nullptr));
    Ref<KRAConfiguration> saved(configurationOf("data{global{node_id=n1,master=n1}}"));
    std::vector<std::pair<std::string, int>> clients;
    std::string version;

    // name labels the trace, call runs one agent operation, and data is the exact body expected on
    // the wire.
    struct Row {
        const char* name;
        std::function<int(KRAHWNodeManagementAgent*)> call;
        std::string data;
    } rows[] = {
        {"vocabulary parameter",
         [&](KRAHWNodeManagementAgent* a) {
             return a->getVocabularyParameter("vocversion", voc.get());
         },
         "data{system{get_vocabulary{parameter=vocversion}}}"},
        {"whole vocabulary",
         [&](KRAHWNodeManagementAgent* a) { return a->getVocabulary(voc.get()); },
         "data{system{get_vocabulary}}"},
        {"ping", [&](KRAHWNodeManagementAgent* a) { return a->ping(); }, "data{system{ping}}"},
        {"get configuration",
         [&](KRAHWNodeManagementAgent* a) { return a->getKRAConfiguration(conf.get()); },
         "data{system{get_configuration}}"},
        {"save configuration",
         [&](KRAHWNodeManagementAgent* a) { return a->saveKRAConfig(saved.get()); },
         "data{global{node_id=n1,master=n1}}"},
        {"save through a cursor",
         [&](KRAHWNodeManagementAgent* a) {
             std::unique_ptr<KRAConfigurationIterator> it(saved->getIterator());
             return a->saveKRAConfig(it.get());
         },
         "data{global{node_id=n1,master=n1}}"},
        {"register", [&](KRAHWNodeManagementAgent* a) { return a->registerClient("krcc"); },
         "data{system{register_client{id=krcc}}}"},
        {"count one",
         [&](KRAHWNodeManagementAgent* a) { return a->countRegistered(&clients, "krcc"); },
         "data{system{count_registered{id=krcc}}}"},
        {"count all", [&](KRAHWNodeManagementAgent* a) { return a->countRegistered(&clients, ""); },
         "data{system{count_registered}}"},
        {"version", [&](KRAHWNodeManagementAgent* a) { return a->getVersion(&version); },
         "data{system{get_version}}"},
    };
    // The rows share voc, conf, saved, clients and version by reference, so they must outlive the
    // loop.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sent sent = send(row.call);
        EXPECT_EQ("", sent.target); // flags 4 or 7: no target
        EXPECT_EQ(row.data, sent.data);
    }
    // After every row's request has ended, no recorder may still be alive.
    EXPECT_EQ(0, liveRecorders());
}

// An old director (20599 or less) answers vocabulary requests at "hwm";
// a newer one, or a proxy without a node, uses "system" without a target.
TEST(NodeManagementAgentTest, OldPeersGetTheVocabularyCommandAtHwm)
{
    // target is where the director must receive get_vocabulary for a node whose pipe reports
    // version.
    struct Row {
        int version;
        const char* target;
    } rows[] = {{FakeDirector::kOldVersion, "hwm"}, {20600, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        Ref<TestHWNode> node(new TestHWNode(nullptr, row.version));
        KRAPipe* pipe = node->getPipe();
        ASSERT_TRUE(pipe);
        // The command's target depends on the pipe's version, so the call must wait until the pipe
        // reports the node's version.
        EXPECT_TRUE(eventually([&] { return pipe->getVersion() == row.version; }));
        pipe->destroy();
        // The reply's root element follows the target: "hwm" gives data{hwm{parameter{...}}}, and
        // the empty target gives data{system{...}}.
        node->script().set(row.target, "get_vocabulary",
                           DirectorAnswer::reply(std::string("data{") +
                                                 (*row.target ? row.target : "system") +
                                                 "{parameter{id=vocversion,data=4.0.0}}}"));
        KRAHWNodeManagementAgent agent(node.get());
        Ref<KRAVOCAgent> voc(new KRAVOCAgent);
        EXPECT_EQ(0, agent.getVocabularyParameter("vocversion", voc.get()));
        // Only the reply rooted at system is checked for the version it carries.
        if (!*row.target) {
            EXPECT_EQ("4.0.0", voc->getVersion());
        }
        EXPECT_EQ(1, node->directorAt(0).count(row.target, "get_vocabulary"));
        std::vector<FakeDirector::Packet> packets = node->directorAt(0).packets();
        ASSERT_FALSE(packets.empty());
        // Whatever the target, the body names the vocversion parameter.
        EXPECT_NE(std::string::npos,
                  packets.back().data.find("get_vocabulary{parameter=vocversion}"))
            << packets.back().data;
    }
    // No node: the default.
    Sent sent = send([](KRAHWNodeManagementAgent* a) {
        Ref<KRAVOCAgent> voc(new KRAVOCAgent);
        return a->getVocabulary(voc.get());
    });
    EXPECT_EQ("", sent.target);
}

TEST(NodeManagementAgentTest, RegisteredClientsAreAppended)
{
    std::vector<std::pair<std::string, int>> clients = {{"old", 1}};
    // The parser appends to the vector it is given, so entries already there are kept.
    KRARegisteredClientListParser parser(clients);
    {
        // A reply without registered elements is still a success and adds nothing.
        Reply none("data{system{ok}}", "/data/system");
        EXPECT_EQ(0, parser.parse(nullptr, none.it.get()));
        EXPECT_EQ(1u, clients.size());
    }
    {
        Reply two("data{system{registered{id=a,count=2},registered{id=b,count=5}}}",
                  "/data/system");
        EXPECT_EQ(0, parser.parse(nullptr, two.it.get()));
        EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"old", 1}, {"a", 2}, {"b", 5}}),
                  clients);
    }
    {
        // The vector is cleared so this case shows only what the failing parse leaves behind.
        clients.clear();
        Reply broken("data{system{registered{id=a,count=2},registered{id=b}}}", "/data/system");
        // The second entry has no count, so parsing returns -1, but {"a", 2}, read before it,
        // stays in the vector.
        EXPECT_EQ(-1, parser.parse(nullptr, broken.it.get()));
        EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"a", 2}}), clients);
    }
}

TEST(NodeManagementAgentTest, SaveIsAcknowledgedOnlyByAnAnswerHoldingSystem)
{
    KRAConfigurationSetParser parser;
    Reply other("data{hwm{ok}}", "/data");
    // kMore tells the request to keep waiting: only an answer under /data holding a system element
    // completes the save.
    EXPECT_EQ(KRARequestComplexAnswer::kMore, parser.parse(nullptr, other.it.get()));
    Reply system("data{system{ok}}", "/data");
    EXPECT_EQ(0, parser.parse(nullptr, system.it.get()));
}

TEST(NodeManagementAgentTest, ReplyParsersFillTheirObjects)
{
    Ref<KRAVOCAgent> voc(new KRAVOCAgent);
    KRAVocabularyParser vocParser(voc.get());
    Reply vocReply("data{system{parameter{id=platform,data=Linux}}}", "/data/system");
    EXPECT_EQ(0, vocParser.parse(nullptr, vocReply.it.get()));
    // A parameter in the reply shows up as an enabled feature of the same id.
    EXPECT_TRUE(voc->isFeatureEnabled("platform"));

    Ref<KRAConfiguration> conf(new KRAConfiguration(nullptr));
    KRAConfigurationGetParser confParser(conf.get());
    Reply confReply("data{global{node_id=n7}}", "/data");
    EXPECT_EQ(0, confParser.parse(nullptr, confReply.it.get()));
    std::unique_ptr<KRAConfigurationIterator> it(conf->getIterator());
    // Only checks that the parsed configuration yields an iterator.
    ASSERT_TRUE(it);
}

// Nothing is sent; the pending options go, and their handler hears the
// failure as from a sent request.
TEST(NodeManagementAgentTest, UnwritableConfigurationIsRefusedWithoutSending)
{
    auto state = std::make_shared<CaptureState>();
    // With a null node, only the capturing connection attached below can carry a request.
    KRAHWNodeManagementAgent agent(nullptr);
    Ref<KRAConfiguration> empty(new KRAConfiguration(nullptr));
    Ref<RecordingHandler> handler(new RecordingHandler);
    // Takes the reference that the request's finish releases, as in the other asynchronous calls.
    handler->copy();
    // connect and async set the pending options that the next call uses.
    agent.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    // A configuration made from a null packet cannot be written: the call fails with -1 before
    // anything is posted.
    EXPECT_EQ(-1, agent.saveKRAConfig(empty.get()));
    EXPECT_EQ(0u, state->size());
    EXPECT_EQ("start error:-1:can't write configuration finish", handler->joined());
    // The same failure is also kept as the agent's last error.
    EXPECT_EQ(-1, agent.getLastError().code);
    // The options were consumed: a synchronous call now finds no connection.
    EXPECT_EQ(-1, agent.saveKRAConfig(static_cast<KRAConfiguration*>(nullptr)));
    // The handler's log is unchanged, so the second call did not report to it again.
    EXPECT_EQ("start error:-1:can't write configuration finish", handler->joined());
}
