// The backup client: the commands it sends to "backm", its answer parsers,
// the list filter's message form, the choice between the one restore
// command and the two-node restore, the two-node restore's conversation and
// failures (every handler going exactly once, the key pair in no log), and
// the registry's VE backup area.
#include "lib/VocabularyTestSupport.h"
#include "lib/clients-backup/BackupTestSupport.h"
#include "lib/clients-ve/StepTestSupport.h"

#include "lib/clients-backup/KRABackupAgent.h"
#include "lib/clients-backup/KRABackupRecords.h"
#include "lib/clients-backup/KRARestoreHandler.h"
#include "lib/clients-backup/KRAVEBackupListFilter.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/request/KRATmpRequestContext.h"
#include "lib/request/KRAVOCLocal.h"

#include "common/Base64.h"
#include "common/IDRangeArray.h"
#include "common/Logger.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kralibtest;

namespace {

// The collection getConf fills and setConf sends. Tests compare it with brace lists of id and
// value pairs in order: getConf adds to what the collection already holds.
typedef KRABackupAgent::Parameters Parameters;

// Expected trees write Base64 values as their encoded text: selective-restore paths, setconf
// values and getconf answers all go through this.
std::string base64(const std::string& text)
{
    return Base64::encode(text);
}

// A vocabulary that counts the live ones, so a test sees every reference
// the client took go back.
class CountedVocabulary : public KRAVOCLocal {
public:
    // Each construction and destruction moves one shared count, so a test that ends with live() at
    // zero shows that every vocabulary the client asked a node for was destroyed again.
    CountedVocabulary() { ++live(); }
    ~CountedVocabulary() override { --live(); }
    // The counter is a function-local static, so it exists before the first vocabulary is built.
    // It is atomic because restore handlers may release vocabularies on another thread.
    static std::atomic<int>& live()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

// The client node of a restore: another agent address and a vocabulary
// made fresh for every caller from the given parameters (none: no
// vocabulary at all).
class ClientNode : public TestHWNode {
public:
    // A null parameters pointer gives a node that has no vocabulary, the "no vocabulary" restore
    // case. Otherwise the text is copied, so the caller's string need not outlive the node.
    ClientNode(const std::string& address, const std::string* parameters)
        : TestHWNode(""), m_address(address),
          m_parameters(parameters ? new std::string(*parameters) : nullptr)
    {}
    std::string getAgentAddress() override { return m_address; }
    // Every call builds a new counted vocabulary from the stored parameters, so each caller gets
    // its own. RestoreChoosesItsForm checks that the live count is back to zero after every row.
    const KRAVOC* getVocabulary() override
    {
        if (!m_parameters)
            return nullptr;
        CountedVocabulary* voc = new CountedVocabulary;
        voc->reset(voctest::messageOf(voctest::vocabularyText(*m_parameters)));
        return voc;
    }

private:
    std::string m_address;
    std::unique_ptr<std::string> m_parameters;
};

// A null version leaves the krversion parameter out, which gives the "no krversion" case that
// restore refuses.
std::string platformAndVersion(const char* platform, const char* version)
{
    std::string text = voctest::parameter("platform", std::string("<data>") + platform + "</data>");
    if (version)
        text += voctest::parameter("krversion", std::string("<data>") + version + "</data>");
    return text;
}

// Seconds 1000 and 2000 as time texts.
const std::string kTime1000 = "1970-01-01T00:16:40+0000";
// Worked: 2000 seconds after the epoch is 33 minutes 20 seconds, at offset +0000. BackupAnswers
// expects the date 2000 to be read back from this text.
const std::string kTime2000 = "1970-01-01T00:33:20+0000";

// Two backup records of VE 101 on node n1. The second is incremental and has count=2, and
// BackupAnswers checks each of its fields. The same items answer backup_ve, backup, list and
// search.
const std::string kBackupItems =
    "backup{id=b1,type=full,veid=101,size=10,date=" + kTime1000 +
    ",node{id=n1}},backup{id=b2,type=inc,veid=101,size=20,date=" + kTime2000 +
    ",node{id=n1},count=2}";

// A Linux vocabulary with an agent version below 4: RestoreChoosesItsForm shows that this client
// node gets the two-node restore.
const std::string kLinux3 = platformAndVersion("Linux", "3.0.1");

// The director speaks the text form: Base64 values show as their texts.
class BackupClientTest : public ClientFixture<KRABackupAgent> {
protected:
    BackupClientTest()
        : ClientFixture<KRABackupAgent>(FakeDirector::kOldVersion), backm(client),
          peer(new ClientNode("127.0.0.2", &kLinux3))
    {
        for (const char* command : {"remove", "restore", "selective_restore", "setconf"})
            answer(command, "data{backm{ok}}");
        for (const char* command : {"backup_ve", "backup", "list", "search"})
            answer(command, "data{backm{" + kBackupItems + "}}");
    }

    // A later set for the same target and command replaces the earlier answer. Tests rely on this
    // when they re-script list or remove for each row.
    void answer(const char* command, const std::string& tree)
    {
        node->script().set("backm", command, DirectorAnswer::reply(tree));
    }

    KRABackupAgent& backm;
    Ref<ClientNode> peer;
};

// An empty address or id leaves that field out of the node element, and global adds a "global"
// element. Example: nodeInfo("", "n1") is sent as node{id=n1}.
KRABackupNodeInfo nodeInfo(const char* address, const char* id, bool global = false)
{
    KRABackupNodeInfo info;
    info.address = address;
    info.id = id;
    info.global = global;
    return info;
}

// IDRangeArray of the listed VE ids. Two ids that are not adjacent, such as 101 and 103, are sent
// as separate veid items.
IDRangeArray ids(std::initializer_list<unsigned> list)
{
    IDRangeArray set;
    for (unsigned id : list)
        set.insert(id);
    return set;
}

} // namespace

// Each row makes one client call and compares the exact tree the director received. A single VE
// with a client node goes out as backup_ve with the node's address. Several VEs go out as backup
// with ve_list. A range such as 101..102 becomes a ve_range. Passing the proxy's own node drops
// the node element.
TEST_F(BackupClientTest, CommandsAndTheirTrees)
{
    KRABackupOptions options;
    options.type = KRA_BACKUP_FULL;
    KRASelectiveRestoreOptions skip;
    skip.skip_locked = true;
    KRAVEBackup stored;
    stored.veid = 101;
    stored.id = "b1";
    const KRABackupNodeInfo none;
    const KRABackupNodeInfo named = nodeInfo("", "n1");
    std::vector<KRAVEBackup> result;
    const std::string noIds;
    // One client call, paired with the text of the packet it must send.
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"backup of one VE, node form",
         [&] { return backm.backup(ids({101}), nullptr, peer.get(), options, &result); },
         "data{backm{backup_ve{veid=101,type=full,node{address=127.0.0.2}}}}"},
        {"backup of two VEs, record form",
         [&] {
             // Record form: the node is named by its id n1 instead of by an agent address.
             return backm.backup(ids({101, 103}), named, options, nullptr);
         },
         "data{backm{backup{ve_list{veid=101,veid=103},type=full,node{id=n1}}}}"},
        {"backup of a range",
         [&] { return backm.backup(IDRangeArray(101, 102), none, KRABackupOptions(), nullptr); },
         "data{backm{backup{ve_list{ve_range{start_veid=101,end_veid=102}}}}}"},
        {"backup for the proxy's own node: no client node",
         [&] { return backm.backup(ids({101}), nullptr, node.get(), options, nullptr); },
         "data{backm{backup_ve{veid=101,type=full}}}"},
        {"list with VE id 0 and no ids: the client node only",
         [&] { return backm.list(0, named, &result, false, {}); },
         "data{backm{list{node{id=n1}}}}"},
        {"list for an empty client node: nothing",
         [&] { return backm.list(0, none, nullptr, false, {}); }, "data{backm{list}}"},
        {"list in full",
         [&] {
             // A nonzero VE id, an address-only node, the latest flag and two ids: every part list
             // can send, in this order.
             return backm.list(101, nodeInfo("10.0.0.1", ""), &result, true, {"b1", "b2"});
         },
         "data{backm{list{veid=101,node{address=10.0.0.1},latest,id=b1,id=b2}}}"},
        {"remove with an empty id still names the backup",
         [&] { return backm.remove(101, named, noIds, false); },
         "data{backm{remove{veid=101,node{id=n1},backup{id}}}}"},
        {"remove with prev", [&] { return backm.remove(101, none, "b1", true); },
         "data{backm{remove{veid=101,backup{id=b1},prev}}}"},
        {"restore, record form", [&] { return backm.restore(101, named, "b1"); },
         "data{backm{restore{veid=101,node{id=n1},backup{id=b1}}}}"},
        {"restore, record form, empty id: no backup",
         [&] { return backm.restore(101, nodeInfo("", "", true), noIds); },
         "data{backm{restore{veid=101,global}}}"},
        {"selective restore",
         [&] {
             return backm.selectiveRestore(101, nullptr, peer.get(), "b1", {"/etc", ""}, skip);
         },
         "data{backm{selective_restore{veid=101,node{address=127.0.0.2},backup{id=b1},path=" +
             base64("/etc") + ",path,options{skip_locked=1}}}}"},
        {"selective restore without id or paths",
         [&] {
             return backm.selectiveRestore(101, nullptr, nullptr, noIds, {},
                                           KRASelectiveRestoreOptions());
         },
         "data{backm{selective_restore{veid=101,options{skip_locked=0}}}}"},
        {"search with nothing given: an empty options",
         [&] { return backm.search(named, &result, "", "", INT_MAX, INT_MAX, 0, 0); },
         "data{backm{search{node{id=n1},options}}}"},
        {"search in full",
         [&] { return backm.search(none, nullptr, "web*", "10.*", 101, 105, 1000, 2000); },
         "data{backm{search{options{hostname=web*,ip=10.*,start_veid=101,end_veid=105,"
         "start_date=" +
             kTime1000 + ",end_date=" + kTime2000 + "}}}}"},
        {"setconf, values Base64",
         [&] {
             return backm.setConf(named, {{"KEEP", "3"}, {"PASS", ""}});
         },
         "data{backm{setconf{node{id=n1},parameter{id=KEEP,value=" + base64("3") +
             "},parameter{id=PASS,value}}}}"},
        {"restore server part",
         [&] { return backm.restoreServerPart(101, nodeInfo("10.0.0.1", "x"), "b1"); },
         "data{backm{restore{veid=101,node{server=10.0.0.1},backup{id=b1}}}}"},
        {"restore client part, empty id",
         [&] { return backm.restoreClientPart(101, nodeInfo("10.0.0.1", "n7"), noIds); },
         "data{backm{restore{veid=101,node{id=n7,client=10.0.0.1}}}}"},
    };
    // Every row must succeed, go to the backm target and match the expected tree.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        EXPECT_EQ("backm", lastSent().target);
        EXPECT_EQ(row.sent, lastSent().data);
        // ve_list names the backups' VEs, not the packet's rights.
        EXPECT_EQ("", lastSent().auth);
    }

    // These answers carry no data, so each query succeeds without output. The node-id answer is
    // the exception and supplies n1.
    answer("get_veinfo", "data{backm{ok}}");
    answer("get_node_id", "data{backm{node{id=n1}}}");
    answer("getconf", "data{backm{ok}}");
    // The configuration object getVEInfo fills. The "ok" answer leaves it as it was.
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    std::string nodeId;
    Parameters parameters;
    struct Query {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } queries[] = {
        {"stored configuration", [&] { return backm.getVEInfo(stored, config.get(), true); },
         "data{backm{get_veinfo{veid=101,backup{id=b1},global}}}"},
        {"stored configuration, empty id",
         [&] { return backm.getVEInfo(KRAVEBackup(), config.get(), false); },
         "data{backm{get_veinfo{veid=0,backup{id}}}}"},
        {"node id", [&] { return backm.getNodeID(&nodeId); }, "data{backm{get_node_id}}"},
        {"configuration", [&] { return backm.getConf(named, &parameters); },
         "data{backm{getconf{node{id=n1}}}}"},
    };
    for (const Query& query : queries) {
        SCOPED_TRACE(query.name);
        EXPECT_EQ(0, query.call());
        EXPECT_EQ(query.sent, lastSent().data);
    }
    EXPECT_EQ("n1", nodeId);

    // A director error makes the call return -1, and the director's own code 5 is kept as the last
    // error.
    node->script().set("backm", "remove", DirectorAnswer::error(5, "x"));
    EXPECT_EQ(-1, backm.remove(101, named, "b1", false));
    EXPECT_EQ(5, backm.getLastError().code);
}

// Each call has a null output or a missing node, and each must fail with -6 and this message
// before anything is sent.
TEST_F(BackupClientTest, NullOutputsAreRefusedUnsent)
{
    // The event text a refused call reports to the handler.
    const std::string invalid = "start error:-6:Invalid parameters was specified finish";
    const std::vector<RefusedCall> calls = {
        {"configuration", [&] { return backm.getVEInfo(KRAVEBackup(), nullptr, false); }, -6,
         invalid},
        {"node id", [&] { return backm.getNodeID(nullptr); }, -6, invalid},
        {"parameters", [&] { return backm.getConf(KRABackupNodeInfo(), nullptr); }, -6, invalid},
        {"restore without a first node",
         [&] { return backm.restore(101, nullptr, peer.get(), "b1"); }, -6, invalid},
        {"restore without a client node",
         [&] { return backm.restore(101, node.get(), nullptr, "b1"); }, -6, invalid},
    };
    expectRefusedUnsent(backm, calls, [&] { return backm.remove(1, KRABackupNodeInfo(), "", 0); });
    EXPECT_EQ(calls.size(), sentCount());
}

// The result vector starts with one entry, so the test sees what list appends rather than what it
// replaces. A second record without an id stops the parse with -1 but keeps the first record
// appended.
TEST_F(BackupClientTest, BackupAnswers)
{
    struct Row {
        const char* name;
        std::string reply;
        int result;
        size_t appended;
    } rows[] = {
        {"two backups", "data{backm{" + kBackupItems + "}}", 0, 2},
        {"none", "data{backm{ok}}", 0, 0},
        {"the second without id: the first stays, broken",
         "data{backm{backup{id=b1,veid=101},backup{veid=102}}}", -1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("list", row.reply);
        std::vector<KRAVEBackup> result(1);
        EXPECT_EQ(row.result, backm.list(101, KRABackupNodeInfo(), &result, false, {}));
        // Worked: one entry was already there and two are appended, so the size is 3 and b2 sits
        // at index 2.
        ASSERT_EQ(1 + row.appended, result.size());
        if (row.appended == 2) {
            EXPECT_EQ("b2", result[2].id);
            EXPECT_EQ(KRA_BACKUP_INCREMENTAL, result[2].type);
            EXPECT_EQ(20, result[2].size);
            // Read back from kTime2000's text.
            EXPECT_EQ(2000, result[2].date);
            EXPECT_EQ("n1", result[2].nodeId);
            EXPECT_EQ(2, result[2].count);
        }
        // Without a list the same answer is read and dropped.
        EXPECT_EQ(row.result, backm.list(101, KRABackupNodeInfo(), nullptr, false, {}));
    }
    // The last row's broken answer leaves -5, the parse error, as the last error.
    EXPECT_EQ(-5, backm.getLastError().code);
}

TEST_F(BackupClientTest, ConfigurationNodeIdAndParameterAnswers)
{
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    // A value the answers should leave alone when no ve{config} tree is present.
    config->setHostname("before");
    struct Row {
        const char* name;
        std::string reply;
        int result;
        const char* hostname;
    } rows[] = {
        {"no ve: unchanged", "data{backm{config{hostname=x}}}", 0, "before"},
        {"no config: unchanged", "data{backm{ve{hostname=x}}}", 0, "before"},
        {"ve and config", "data{backm{ve{config{hostname=h1}}}}", 0, "h1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("get_veinfo", row.reply);
        EXPECT_EQ(row.result, backm.getVEInfo(KRAVEBackup(), config.get(), false));
        EXPECT_STREQ(row.hostname, config->getHostname());
    }

    // No node element, a node without an id, and an id outside any node. Each of these fails with
    // -1 and -5 and leaves the caller's string as it was.
    for (const char* broken :
         {"data{backm{ok}}", "data{backm{node{address=a}}}", "data{backm{id=n1}}"}) {
        SCOPED_TRACE(broken);
        answer("get_node_id", broken);
        std::string id = "kept";
        EXPECT_EQ(-1, backm.getNodeID(&id));
        EXPECT_EQ(-5, backm.getLastError().code);
        EXPECT_EQ("kept", id);
    }

    // getconf values arrive Base64-encoded and are stored decoded, after the entry already held.
    answer("getconf", "data{backm{parameter{id=KEEP,value=" + base64("3") +
                          "},parameter{id=PASS,value=" + base64("pw") + "}}}");
    Parameters held = {{"HELD", "1"}};
    EXPECT_EQ(0, backm.getConf(KRABackupNodeInfo(), &held));
    EXPECT_EQ((Parameters{{"HELD", "1"}, {"KEEP", "3"}, {"PASS", "pw"}}), held);
    // A parameter without a value fails the call, but the parameters read before it stay in the
    // output.
    answer("getconf", "data{backm{parameter{id=KEEP,value=" + base64("3") + "},parameter{id=X}}}");
    Parameters partial;
    EXPECT_EQ(-1, backm.getConf(KRABackupNodeInfo(), &partial));
    EXPECT_EQ((Parameters{{"KEEP", "3"}}), partial);
}

// The third argument names the element that holds the filter; 0 uses the cursor's own element.
// Date values are written so that they are absent from the rendered tree, yet they still read back
// as 1000 and 2000.
TEST(BackupListFilterTest, MessageForm)
{
    KRAVEBackupListFilter full;
    full.start_veid = 101;
    full.end_veid = 105;
    full.start_date = 1000;
    full.end_date = 2000;
    full.ip = "10.*";
    full.hostname = "web*";
    full.latest = true;
    full.ids = {"b1", "b2"};
    full.node = nodeInfo("10.0.0.1", "n1");
    const int options = idOf("options");

    RecordMessage written;
    // Writing leaves the cursor on data, where it started.
    ASSERT_EQ(0, KRABackupAgent::serializeListFilter(full, written.it(), options));
    EXPECT_EQ("data", written.it()->curName());
    // The tree shows time values without their texts; they read back below.
    EXPECT_EQ("data{options{start_veid=101,end_veid=105,start_date,end_date,ip=10.*,"
              "hostname=web*,latest,id=b1,id=b2}}",
              written.data());
    KRAVEBackupListFilter read;
    // A prefilled id shows that reading appends ids after the existing one instead of replacing
    // them.
    read.ids = {"b0"};
    ASSERT_EQ(0, KRABackupAgent::deserializeListFilter(written.it(), &read, options));
    EXPECT_EQ("data", written.it()->curName());
    EXPECT_EQ(101, read.start_veid);
    EXPECT_EQ(105, read.end_veid);
    EXPECT_EQ(1000, read.start_date);
    EXPECT_EQ(2000, read.end_date);
    EXPECT_EQ("10.*", read.ip);
    EXPECT_EQ("web*", read.hostname);
    EXPECT_TRUE(read.latest);
    EXPECT_EQ((std::vector<std::string>{"b0", "b1", "b2"}), read.ids);
    // The node is not part of the message form, so the filter read back has no node.
    EXPECT_TRUE(read.node.empty());

    RecordMessage empty;
    // An empty filter written with no element leaves data bare. With the options element it gets
    // an empty options child.
    ASSERT_EQ(0, KRABackupAgent::serializeListFilter(KRAVEBackupListFilter(), empty.it(), 0));
    EXPECT_EQ("data", empty.data());
    ASSERT_EQ(0, KRABackupAgent::serializeListFilter(KRAVEBackupListFilter(), empty.it(), options));
    EXPECT_EQ("data{options}", empty.data());

    // An absent element: -1 and the filter as it was; absent fields stay.
    RecordMessage other("data{filter{latest}}");
    // No options child: the call fails and every field keeps its earlier value.
    EXPECT_EQ(-1, KRABackupAgent::deserializeListFilter(other.it(), &read, options));
    EXPECT_EQ(101, read.start_veid);
    EXPECT_TRUE(read.latest);
    RecordMessage partial("data{hostname=db*}");
    // Read with 0, the fields come from data itself. start_veid is absent and keeps 101, but the
    // latest flag, also absent, reads back as false.
    ASSERT_EQ(0, KRABackupAgent::deserializeListFilter(partial.it(), &read, 0));
    EXPECT_EQ("db*", read.hostname);
    EXPECT_EQ(101, read.start_veid);
    EXPECT_FALSE(read.latest);
    // A null filter fails with -1.
    EXPECT_EQ(-1, KRABackupAgent::deserializeListFilter(partial.it(), nullptr, 0));
}

// ---- the restore of the node form

namespace {

// The connection id that the scripted connect answer hands back. Packets for the peer are
// addressed to it as their target.
const char kPeerKey[] = "peer.0";
// Suffix of a conversation entry for a packet relayed through the peer connection to that target.
const char kRelayedHWM[] = " dst{target=hwm}";
const char kRelayedBackm[] = " dst{target=backm}";
// Fake key texts that the log and the handler's events must never contain.
const char kKey1[] = "ssh-rsa AAAAfirstKeyText";
const char kKey2[] = "ssh-rsa AAAAsecondKeyText";

// Global atomics because handlers end on other threads. restoreOn and the tests wait until these
// counts fall back to zero.
std::atomic<int> liveHandlers{0};
std::atomic<int> liveDummies{0};

class CountedDummy : public DummyHandler {
public:
    CountedDummy() { ++liveDummies; }
    ~CountedDummy() override { --liveDummies; }
};

// The restore handler as KRABackupAgent::restore makes it, counted with
// its server part's handler.
class CountedRestore : public KRARestoreHandler {
public:
    // Takes the same arguments as KRARestoreHandler, so it is built exactly as the client builds
    // its restore handler.
    template <class... Args>
    explicit CountedRestore(Args&&... args) : KRARestoreHandler(std::forward<Args>(args)...)
    {
        ++liveHandlers;
    }
    ~CountedRestore() override { --liveHandlers; }

protected:
    // Replaces the server part's handler with a counted dummy, so a test can see when that handler
    // ends. A silent server part ends only with its node.
    KRARequestHandler* newServerPartHandler() override { return new CountedDummy; }
};

// Answers for every step of a two-node restore through the connection.
void scriptRestore(DirectorScript& script)
{
    // connect gives the peer key. Key reading, the server-part restore and the node id then go to
    // the peer, while key setting and the client-part restore go to the local hwm and backm.
    script.set("", "connect",
               DirectorAnswer::reply(std::string("data{system{id=") + kPeerKey + "}}"));
    script.set("", "close", DirectorAnswer::reply("data{system{ok}}"));
    script.set(kPeerKey, "get_ssh_key",
               DirectorAnswer::reply(std::string("data{hwm{ssh_key=") + kKey1 +
                                     ",ssh_key2=" + kKey2 + "}}"));
    script.set("hwm", "set_ssh_key", DirectorAnswer::reply("data{hwm{ok}}"));
    script.set(kPeerKey, "restore", DirectorAnswer::reply("data{backm{ok}}"));
    script.set(kPeerKey, "get_node_id", DirectorAnswer::reply("data{backm{node{id=node7}}}"));
    script.set("backm", "restore", DirectorAnswer::reply("data{backm{ok}}"));
}

// The seven packets of a successful two-node restore, in the order sent, written as
// command@target. FailingSteps cuts prefixes from this list.
Sent allSteps()
{
    const std::string peer = kPeerKey;
    return Sent{"connect@",
                "get_ssh_key@" + peer + kRelayedHWM,
                "set_ssh_key@hwm",
                "restore@" + peer + kRelayedBackm,
                "get_node_id@" + peer + kRelayedBackm,
                "close@",
                "restore@backm"};
}

// The progress events of a full run. server_side has a step name but reports no progress event
// here.
const char kAllProgress[] = "start progress:connect progress:get SSH keys progress:set SSH keys "
                            "progress:get nodeid progress:close connection progress:client_side";

struct Outcome {
    int started = 0;
    std::string events;
    Sent sent;
};

// Starts a two-node restore of VE 101 from node as the client does, with
// counted handlers; waits for the caller's finish and the handler's end.
Outcome restoreOn(TestHWNode& node, const std::string& id)
{
    // The agent lives only in the inner scope, so the restore handler must outlive the client that
    // started it. The options are released right after construction, so the handler keeps what it
    // needs from them.
    Outcome outcome;
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    {
        KRABackupAgent backm(&node);
        backm.async(handler.get(), nullptr)->log(true)->progress(true);
        std::unique_ptr<KRATmpRequestContext> options(backm.removeTmpRequestContext());
        KRABackupNodeInfo peer;
        peer.address = "127.0.0.2";
        // No delete follows: once the handler finishes it destroys itself, which liveHandlers
        // reaching zero confirms.
        auto* run = new CountedRestore(options.get(), 101, &node, peer, id);
        options.reset();
        outcome.started = run->start();
    }
    // Waits first for the finish event, then for the handler's destruction, so the conversation
    // read below is complete.
    EXPECT_TRUE(eventually([&] { return contains(handler->joined(), "finish"); }));
    EXPECT_TRUE(eventually([&] { return liveHandlers == 0; }));
    outcome.events = handler->joined();
    outcome.sent = conversation(node);
    return outcome;
}

// The first packet carrying command to target, {} when none came.
FakeDirector::Packet sentPacket(TestHWNode& node, const std::string& command,
                                const std::string& target)
{
    // Scans the first director's packets in the order sent. The default packet returned when none
    // matches has empty data, so a comparison with it fails.
    for (const FakeDirector::Packet& packet : node.directorAt(0).packets()) {
        if (packet.command == command && packet.target == target)
            return packet;
    }
    return FakeDirector::Packet();
}

} // namespace

// Only a client node on another address, running Linux with a version below 4, gets the two-node
// conversation. Every other node gets one restore, and a vocabulary missing its platform or
// version makes restore refuse with -1 without sending anything.
TEST_F(BackupClientTest, RestoreChoosesItsForm)
{
    scriptRestore(node->script());
    const std::string single =
        "data{backm{restore{veid=101,node{address=127.0.0.2},backup{id=b1}}}}";
    const std::string bsd = platformAndVersion("FreeBSD", "3.0");
    const std::string linux4 = platformAndVersion("Linux", "4.0");
    const std::string noVersion = platformAndVersion("Linux", nullptr);
    const std::string noPlatform = voctest::parameter("krversion", "<data>3.0</data>");
    const std::string refused =
        "start error:-1:The client node's vocabulary names no platform or agent version finish";
    struct Row {
        const char* name;
        const char* address;
        const std::string* vocabulary;
        int result;
        std::string events;
        std::string firstSent; // "" : nothing
        std::string data;
    } rows[] = {
        {"Linux 3 on another node: two nodes", "127.0.0.2", &kLinux3, 0,
         std::string(kAllProgress) + " ok finish", "connect@",
         "data{system{connect{host=127.0.0.2}}}"},
        {"version 4: one restore", "127.0.0.2", &linux4, 0, "start ok finish", "restore@backm",
         single},
        {"another platform: one restore", "127.0.0.2", &bsd, 0, "start ok finish", "restore@backm",
         single},
        {"the first node's address: one restore, no client node", "localhost", &kLinux3, 0,
         "start ok finish", "restore@backm", "data{backm{restore{veid=101,backup{id=b1}}}}"},
        {"no krversion", "127.0.0.2", &noVersion, -1, refused, "", ""},
        {"no platform", "127.0.0.2", &noPlatform, -1, refused, "", ""},
        {"no vocabulary", "127.0.0.2", nullptr, -1, refused, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh proxy node for each row keeps each row's conversation and scripted answers
        // apart.
        Ref<TestHWNode> proxyNode(new TestHWNode(""));
        scriptRestore(proxyNode->script());
        Ref<ClientNode> clientNode(new ClientNode(row.address, row.vocabulary));
        KRABackupAgent agent(proxyNode.get());
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        agent.async(handler.get(), nullptr);
        // The return value alone does not show the form chosen. The events and the first packet
        // below tell the two forms apart.
        EXPECT_EQ(row.result, agent.restore(101, proxyNode.get(), clientNode.get(), "b1"));
        EXPECT_TRUE(eventually([&] { return contains(handler->joined(), "finish"); }));
        EXPECT_EQ(row.events, handler->joined());
        EXPECT_EQ(0, CountedVocabulary::live());
        Sent sent = conversation(*proxyNode);
        // Refused rows must have sent nothing at all.
        if (row.firstSent.empty()) {
            EXPECT_EQ(Sent{}, sent);
            continue;
        }
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(row.firstSent, sent[0]);
        EXPECT_EQ(row.data, proxyNode->directorAt(0).packets()[0].data);
    }

    // The two-node form needs a handler to report to: refused unsent.
    EXPECT_EQ(-6, backm.restore(101, node.get(), peer.get(), "b1"));
    EXPECT_EQ(-6, backm.getLastError().code);
    EXPECT_EQ(0u, sentCount());
    EXPECT_EQ(0, CountedVocabulary::live());
}

TEST(RestoreHandlerTest, WhatTheStepsCarry)
{
    // With an empty backup id, the two restore packets leave out their backup element.
    for (const char* id : {"b1", ""}) {
        SCOPED_TRACE(id);
        Ref<TestHWNode> node(new TestHWNode(""));
        scriptRestore(node->script());
        Outcome outcome = restoreOn(*node, id);
        EXPECT_EQ(0, outcome.started);
        EXPECT_EQ(allSteps(), outcome.sent);
        EXPECT_EQ(std::string(kAllProgress) + " ok finish", outcome.events);
        const std::string backup = *id ? std::string(",backup{id=") + id + "}" : "";
        EXPECT_EQ("data{system{connect{host=127.0.0.2}}}", sentData(*node, "connect"));
        EXPECT_EQ("data{hwm{get_ssh_key{type=backup}}}", sentData(*node, "get_ssh_key"));
        EXPECT_EQ(std::string("data{hwm{set_ssh_key{type=backup,key=") + kKey1 + ",key2=" + kKey2 +
                      "}}}",
                  sentData(*node, "set_ssh_key"));
        // The server part names the proxy side as server=localhost. The client part below names
        // the peer's id node7, taken from get_node_id, along with its address.
        EXPECT_EQ("data{backm{restore{veid=101,node{server=localhost}" + backup + "}}}",
                  sentPacket(*node, "restore", kPeerKey).data);
        EXPECT_EQ("data{backm{get_node_id}}", sentData(*node, "get_node_id"));
        EXPECT_EQ(std::string("data{system{close{id=") + kPeerKey + "}}}",
                  sentData(*node, "close"));
        FakeDirector::Packet clientPart = sentPacket(*node, "restore", "backm");
        EXPECT_EQ("data{backm{restore{veid=101,node{id=node7,client=127.0.0.2}" + backup + "}}}",
                  clientPart.data);
        // The caller's log and progress flags go with the client part only.
        EXPECT_NE(0, clientPart.log);
        EXPECT_NE(0, clientPart.progress);
        // The other steps carry no log flag, so the caller's log does not see them.
        EXPECT_EQ(0, sentPacket(*node, "connect", "").log);
        EXPECT_TRUE(eventually([&] { return liveDummies == 0; }));
    }
}

TEST(RestoreHandlerTest, FailingSteps)
{
    const std::string peer = kPeerKey;
    const Sent all = allSteps();
    // The first count steps of a full run, followed by the close whenever a connection is open and
    // the close was not the failing step.
    auto upTo = [&](size_t count, bool close) {
        Sent sent(all.begin(), all.begin() + count);
        if (close)
            sent.push_back("close@");
        return sent;
    };
    struct Row {
        const char* name;
        std::function<void(DirectorScript&)> prepare;
        Sent sent;
        std::string events;
    } rows[] = {
        {"connect fails: nothing to close",
         [](DirectorScript& s) {
             // Worked: a failed connect sends only connect@ and reports the director's 422 error.
             s.set("", "connect", DirectorAnswer::error(422, "can not connect"));
         },
         upTo(1, false), "start error:422:can not connect finish"},
        {"reading the keys fails: closed, the keys' error reported",
         [&](DirectorScript& s) {
             s.set(peer, "get_ssh_key", DirectorAnswer::error(5, "no keys"));
         },
         upTo(2, true), "start progress:connect progress:close connection error:5:no keys finish"},
        {"setting the keys fails and so does the close: the keys' error",
         [&](DirectorScript& s) {
             s.set("hwm", "set_ssh_key", DirectorAnswer::error(6, "read-only"));
             s.set("", "close", DirectorAnswer::error(421, "gone"));
         },
         upTo(3, true), "start progress:connect progress:get SSH keys error:6:read-only finish"},
        {"setting the keys breaks the link: closed on a new one, the loss reported",
         [](DirectorScript& s) { s.set("hwm", "set_ssh_key", DirectorAnswer::close()); },
         upTo(3, true),
         "start progress:connect progress:get SSH keys progress:close connection "
         "error:-4:Connection to kragent was closed finish"},
        {"the node id fails: closed, its error reported",
         [&](DirectorScript& s) { s.set(peer, "get_node_id", DirectorAnswer::error(7, "no id")); },
         upTo(5, true),
         "start progress:connect progress:get SSH keys progress:set SSH keys "
         "progress:close connection error:7:no id finish"},
        {"a broken node id answer: closed, reported broken",
         [&](DirectorScript& s) {
             s.set(peer, "get_node_id", DirectorAnswer::reply("data{backm{ok}}"));
         },
         upTo(5, true),
         "start progress:connect progress:get SSH keys progress:set SSH keys "
         "progress:close connection error:-5:Can't parse kragent message finish"},
        {"the close fails: nothing after it",
         [](DirectorScript& s) { s.set("", "close", DirectorAnswer::error(421, "gone")); },
         upTo(6, false),
         "start progress:connect progress:get SSH keys progress:set SSH keys "
         "progress:get nodeid error:421:gone finish"},
        {"the client part fails",
         [](DirectorScript& s) { s.set("backm", "restore", DirectorAnswer::error(8, "no space")); },
         all,
         "start progress:connect progress:get SSH keys progress:set SSH keys "
         "progress:get nodeid progress:close connection error:8:no space finish"},
        {"the server part fails: the restore goes on",
         [&](DirectorScript& s) { s.set(peer, "restore", DirectorAnswer::error(9, "busy")); }, all,
         std::string(kAllProgress) + " ok finish"},
        {"the server part stays silent: the restore goes on",
         [&](DirectorScript& s) { s.set(peer, "restore", DirectorAnswer::silence()); }, all,
         std::string(kAllProgress) + " ok finish"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The node lives in an inner scope, so it is gone before the dummy count is checked
            // below.
            Ref<TestHWNode> node(new TestHWNode(""));
            scriptRestore(node->script());
            row.prepare(node->script());
            Outcome outcome = restoreOn(*node, "b1");
            EXPECT_EQ(0, outcome.started);
            EXPECT_EQ(row.sent, outcome.sent);
            EXPECT_EQ(row.events, outcome.events);
        }
        // A silent server part ends with its node.
        EXPECT_TRUE(eventually([&] { return liveDummies == 0; }));
    }
    // Every recording handler made by restoreOn has been released.
    EXPECT_EQ(0, liveRecorders());
}

TEST(RestoreHandlerTest, KeysStayOutOfTheLog)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    scriptRestore(node->script());
    // A failing key step also covers the error path, where the packet holding the keys might
    // otherwise be logged.
    node->script().set("hwm", "set_ssh_key", DirectorAnswer::error(6, "read-only"));
    int level = debug_level;
    // Packet logging is raised so that packet logging would print any key text to the captured
    // stderr. The level is restored before the checks, so a failed expectation cannot leave it
    // raised.
    debug_level = KRA_LOG_PACKETS;
    testing::internal::CaptureStderr();
    Outcome outcome = restoreOn(*node, "b1");
    std::string log = testing::internal::GetCapturedStderr();
    debug_level = level;
    EXPECT_TRUE(contains(outcome.events, "error:6:read-only")) << outcome.events;
    for (const char* key : {kKey1, kKey2}) {
        EXPECT_FALSE(contains(log, key)) << log;
        EXPECT_FALSE(contains(outcome.events, key));
    }
}

// The restore steps are bit values from 2 to 128 that index the name table. Worked: step 16 is
// server_side.
TEST(RestoreHandlerTest, StepNames)
{
    std::string names;
    for (int step : {2, 4, 8, 16, 32, 64, 128})
        names += std::string(VERestoreState[step]) + "|";
    EXPECT_EQ("connect|get SSH keys|set SSH keys|server_side|get nodeid|close connection|"
              "client_side|",
              names);
}

// Once the agent functionality is set up, a node yields a KRABackupAgent bound to that node, and a
// null node yields no backup client.
TEST(BackupRegistryTest, RemoteNodesGetTheProxy)
{
    // Registration replaces the factories without freeing them: kept to a
    // child, as the other registry tests do.
    EXPECT_IN_CHILD({
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        Ref<TestHWNode> node(new TestHWNode(""));
        initKRAFunctionalityAgent();
        std::unique_ptr<KRABackup> made(kit.getVEBackup(node.get()));
        KRABackupAgent* agent = dynamic_cast<KRABackupAgent*>(made.get());
        ASSERT_NE(nullptr, agent);
        EXPECT_EQ(node.get(), agent->node());
        EXPECT_EQ(nullptr, kit.getVEBackup(nullptr));
    });
}
