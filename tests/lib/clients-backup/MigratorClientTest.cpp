// The migration client: the commands it sends to "migrator", the calls it
// refuses without sending, the answer of calc_hwconf, and the registry's
// migrator area.
#include "lib/clients-backup/BackupTestSupport.h"

#include "lib/clients-backup/KRACalculateHWNodeNotes.h"
#include "lib/clients-backup/KRAMigrateOptions.h"
#include "lib/clients-backup/KRAMigrateVEPairList.h"
#include "lib/clients-backup/KRAMigratorAgent.h"
#include "lib/clients-backup/KRAMigratorHWNodeConfigParser.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"

#include "common/IDRangeArray.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>

using namespace kralibtest;

namespace {

// The node element every migrate command should carry for the fixture's node: its address and an
// empty login. It is spliced into the expected trees below.
const std::string kNode = "node{address{ip=127.0.0.1},login{user,password}}";

// `migrator` is a reference to the fixture's own client. Calls made through it therefore go out on
// the fixture's scripted connection, where `lastSent` and `sentCount` see them.
class MigratorClientTest : public ClientFixture<KRAMigratorAgent> {
protected:
    // `config` is a fresh VE configuration owned by the fixture. It serves the calls that need a
    // non-null configuration target.
    MigratorClientTest() : migrator(client), config(KRAVEAccess::newVEConfig())
    {
        // Every test starts with the three migrate commands scripted to answer `ok`. A sent call
        // then returns 0 unless a test scripts a different answer for that command.
        for (const char* command : {"migrate_v2v", "migrate_p2v", "migrate_v2p"})
            answer(command, "data{migrator{ok}}");
    }

    // Scripts the node's reply to one migrator command. Setting the same command again replaces
    // the earlier answer, which the error cases below rely on when they swap an `ok` for an error.
    void answer(const char* command, const std::string& tree)
    {
        node->script().set("migrator", command, DirectorAnswer::reply(tree));
    }

    KRAMigratorAgent& migrator;
    std::unique_ptr<KRAVEConfig> config;
};

// A test node that says when it is gone.
class WatchedNode : public TestHWNode {
public:
    // `m_gone` points at a flag the test owns. The flag tells when the node is actually deleted,
    // which is separate from when `destroy()` is called.
    explicit WatchedNode(bool* gone) : TestHWNode(""), m_gone(gone) {}
    // The destructor writes through the pointer without a check, so the flag must outlive the
    // node.
    ~WatchedNode() override { *m_gone = true; }

private:
    bool* m_gone;
};

// Builds an inclusive VE id range. For example, `range(101, 103)` is sent as
// `ve_range{start_veid=101,end_veid=103}`.
IDRangeArray range(unsigned first, unsigned last)
{
    return IDRangeArray(first, last);
}

} // namespace

// With an `ok` answer scripted, each migration kind returns 0 and sends exactly its row's tree to
// the target "migrator".
TEST_F(MigratorClientTest, CommandsAndTheirTrees)
{
    // Default P2V options; they are written as `keep_dst=0` and an empty `exclude`.
    KRAP2VMigrateOptions p2v;
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"VEs to another node",
         [&] {
             // The source is null: a V2V call needs only the destination, and the sent tree holds
             // just that one node.
             return migrator.virtualToVirtual(nullptr, node.get(), range(101, 103),
                                              KRAV2VMigrateOptions());
         },
         "data{migrator{migrate_v2v{ve_list{ve_range{start_veid=101,end_veid=103}}," + kNode +
             ",options{force=0}}}}"},
        {"physical system to VE",
         [&] { return migrator.physicalToVirtual(node.get(), nullptr, 105, p2v); },
         "data{migrator{migrate_p2v{options{keep_dst=0,exclude},veid=105," + kNode + "}}}"},
        {"VE to physical system",
         [&] {
             // For V2P the node is the source and the destination is null. Default options are
             // written as an empty `options` element.
             return migrator.virtualToPhysical(node.get(), nullptr, 106, KRAV2PMigrateOptions());
         },
         "data{migrator{migrate_v2p{options,veid=106," + kNode + "}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ("migrator", lastSent().target);
        EXPECT_EQ(row.sent, lastSent().data);
    }

    // Once the answer becomes an error reply, the call returns -1 and `getLastError` carries the
    // reply's code and message unchanged.
    node->script().set("migrator", "migrate_v2p", DirectorAnswer::error(5, "x"));
    EXPECT_EQ(-1, migrator.virtualToPhysical(node.get(), nullptr, 106, KRAV2PMigrateOptions()));
    EXPECT_EQ(5, migrator.getLastError().code);
    EXPECT_EQ("x", migrator.getLastError().message);
}

TEST(MigratorRightsTest, VEListLeavesThePacketsRightsAlone)
{
    auto state = std::make_shared<CaptureState>();
    Ref<TestHWNode> destination(new TestHWNode(""));
    // An agent built with no node of its own, driven asynchronously through a capturing
    // connection. The destination is passed explicitly.
    KRAMigratorAgent migrator(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy(); // the reference its finish releases
    // With a handler set by `async`, the handler hears how the call goes: start, then the reply,
    // then finish.
    migrator.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
    // In this mode, 0 only means the request went out. The reply arrives later, through `replyTo`.
    ASSERT_EQ(0, migrator.virtualToVirtual(nullptr, destination.get(), IDRangeArray(101, 103),
                                           KRAV2VMigrateOptions()));
    ASSERT_EQ(1u, state->size());
    KRAMessage* sent = state->packets[0].message;
    // The VE list in the tree is data, not rights. The message's authorization stays untouched, no
    // `/auth` element is written, and an unrelated VE id such as 5000 is still allowed.
    EXPECT_FALSE(sent->authorization.isDirty());
    EXPECT_EQ("", TreeBuilder::renderAt(sent, "/auth"));
    EXPECT_TRUE(sent->authorization.checkAccess(5000));
    // Answering packet 0 with `ok` drives the handler through start, ok and finish, in that order.
    replyTo(*state, 0, "data{migrator{ok}}");
    EXPECT_EQ("start ok finish", handler->joined());
}

// Each row names a call the agent refuses before sending: a pair list gets -1 (not supported), and
// a missing destination, source, configuration or notes gets -6 (invalid parameters). The handler
// still sees start, the error and finish.
TEST_F(MigratorClientTest, RefusedCallsSendNothing)
{
    KRACalculateHWNodeNotes notes;
    const std::vector<RefusedCall> calls = {
        {"pair list",
         [&] {
             // A pair list is refused even though both nodes are given.
             return migrator.virtualToVirtual(node.get(), node.get(), KRAMigrateVEPairList(),
                                              KRAV2VMigrateOptions());
         },
         -1, "start error:-1:Operation is not supported by this client finish"},
        {"no destination",
         [&] {
             return migrator.virtualToVirtual(node.get(), nullptr, range(101, 101),
                                              KRAV2VMigrateOptions());
         },
         -6, "start error:-6:Invalid parameters was specified finish"},
        {"P2V without source",
         [&] { return migrator.physicalToVirtual(nullptr, node.get(), 1, KRAP2VMigrateOptions()); },
         -6, "start error:-6:Invalid parameters was specified finish"},
        {"V2P without source",
         [&] { return migrator.virtualToPhysical(nullptr, node.get(), 1, KRAV2PMigrateOptions()); },
         -6, "start error:-6:Invalid parameters was specified finish"},
        {"no configuration", [&] { return migrator.calculateHWNodeConfig(nullptr, &notes); }, -6,
         "start error:-6:Invalid parameters was specified finish"},
        {"no notes", [&] { return migrator.calculateHWNodeConfig(config.get(), nullptr); }, -6,
         "start error:-6:Invalid parameters was specified finish"},
    };
    expectRefusedUnsent(migrator, calls, [&] {
        return migrator.virtualToPhysical(node.get(), nullptr, 1, KRAV2PMigrateOptions());
    });
    // The sent count equals the number of rows rather than zero. The refused calls add no packets,
    // so these must come from the valid call passed last to `expectRefusedUnsent`.
    EXPECT_EQ(calls.size(), sentCount());
}

// The reply's `ve_config` fills the configuration, and its warnings are appended after those
// already held. For example, 1 earlier warning plus w1 and w2 gives 3, with w2 last. A reply
// without `ve_config` returns -1 and appends nothing.
TEST_F(MigratorClientTest, CalculatedConfigurationAndNotes)
{
    const std::string notesTree = "warning{message=w1},warning{message=w2}";
    struct Row {
        const char* name;
        std::string reply;
        int result;
        const char* hostname;
        size_t warnings; // from one
    } rows[] = {
        {"configuration and notes", "data{migrator{ve_config{hostname=h}," + notesTree + "}}", 0,
         "h", 3},
        {"configuration alone", "data{migrator{ve_config{hostname=h}}}", 0, "h", 1},
        {"no configuration: broken", "data{migrator{" + notesTree + "}}", -1, nullptr, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("calc_hwconf", row.reply);
        std::unique_ptr<KRAVEConfig> filled(KRAVEAccess::newVEConfig());
        KRACalculateHWNodeNotes notes;
        // The pre-filled warning shows that parsing appends rather than replacing.
        notes.warnings.resize(1);
        notes.warnings[0].message = "earlier";
        EXPECT_EQ(row.result, migrator.calculateHWNodeConfig(filled.get(), &notes));
        // `calc_hwconf` carries no arguments.
        EXPECT_EQ("data{migrator{calc_hwconf}}", lastSent().data);
        if (row.hostname) {
            EXPECT_STREQ(row.hostname, filled->getHostname());
        }
        ASSERT_EQ(row.warnings, notes.warnings.size());
        EXPECT_EQ("earlier", notes.warnings[0].message);
        EXPECT_EQ(row.warnings == 3 ? "w2" : "earlier", notes.warnings.back().message);
        // None of these replies holds an exclusion, so `excludes` stays empty.
        EXPECT_TRUE(notes.excludes.empty());
    }
    // The last row's reply, which lacks a configuration, leaves code -5 as the last error.
    EXPECT_EQ(-5, migrator.getLastError().code);

    node->script().set("migrator", "calc_hwconf", DirectorAnswer::error(5, "x"));
    KRACalculateHWNodeNotes notes;
    EXPECT_EQ(-1, migrator.calculateHWNodeConfig(config.get(), &notes));
    EXPECT_EQ(5, migrator.getLastError().code);
    EXPECT_EQ("x", migrator.getLastError().message);
}

TEST(MigratorParserTest, ExclusionsAppendWithTheirBytes)
{
    // A path travels as bytes: written here as the operator would.
    const std::string odd("/srv/\0\xff", 7);
    // The exclusion's path element is left empty here and filled below through `putValueBase64`,
    // so bytes such as the zero byte survive.
    OwnedMessage reply = treeMessage(
        "data{migrator{ve_config{hostname=h},warning{message=w},exclude{path,discardable=1}}}");
    KRAMessageIteratorPtr cursor(reply->newIterator());
    ASSERT_EQ(0, cursor->seek("data/migrator/exclude/path"));
    ASSERT_EQ(0, cursor->putValueBase64(odd, 0));
    // The parser is started on the migrator element, as the agent does with a reply.
    ASSERT_EQ(0, cursor->seek("/data/migrator"));
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    KRACalculateHWNodeNotes notes;
    notes.excludes.resize(1);
    // The parse appends to the one exclusion already held, giving 2 entries. `discardable=1` is
    // read as true.
    EXPECT_EQ(
        0,
        KRAMigratorHWNodeConfigParser(config.get(), &notes, nullptr).parse(nullptr, cursor.get()));
    EXPECT_STREQ("h", config->getHostname());
    ASSERT_EQ(1u, notes.warnings.size());
    ASSERT_EQ(2u, notes.excludes.size());
    EXPECT_EQ(odd, notes.excludes[1].path);
    EXPECT_TRUE(notes.excludes[1].discardable);
}

// The parser keeps its own reference to the node it is given. The test's `destroy()` only drops
// the test's reference; releasing the parser deletes the node.
TEST(MigratorParserTest, HoldsTheNodeUntilItGoes)
{
    bool gone = false;
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    KRACalculateHWNodeNotes notes;
    TestHWNode* node = new WatchedNode(&gone);
    std::unique_ptr<KRAMigratorHWNodeConfigParser> parser(
        new KRAMigratorHWNodeConfigParser(config.get(), &notes, node));
    node->destroy();
    EXPECT_FALSE(gone);
    parser.reset();
    EXPECT_TRUE(gone);
}

// After `initKRAFunctionalityAgent`, `getMigrator` turns a node into a `KRAMigratorAgent` that
// holds a reference to that node until the agent is released, and a null node gives null.
TEST(MigratorRegistryTest, RemoteNodesGetTheProxy)
{
    // Registration replaces the factories without freeing them: kept to a
    // child, as the other registry tests do.
    EXPECT_IN_CHILD({
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        bool gone = false;
        TestHWNode* node = new WatchedNode(&gone);
        initKRAFunctionalityAgent();
        std::unique_ptr<KRAMigrator> made(kit.getMigrator(node));
        KRAMigratorAgent* agent = dynamic_cast<KRAMigratorAgent*>(made.get());
        ASSERT_NE(nullptr, agent);
        EXPECT_EQ(node, agent->node());
        node->destroy();
        EXPECT_FALSE(gone);
        made.reset();
        EXPECT_TRUE(gone);
        EXPECT_EQ(nullptr, kit.getMigrator(nullptr));
    });
}
