// The hardware-node client: the layouts of its commands, the node
// configuration it reads and writes within the vocabulary's limits, the VE
// identifiers, sample and split configurations, and the readers of its
// disk, system, network, traffic and redirect replies.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"
#include "lib/clients-ve/VEConfigTestSupport.h"
#include "support/TestSupport.h"

#include "common/Base64.h"
#include "common/IDRangeArray.h"
#include "lib/clients-ve/KRAHNPartition.h"
#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRAHWMAnswers.h"
#include "lib/clients-ve/KRAHWMInfoParsers.h"
#include "lib/clients-ve/KRAKRNet.h"
#include "lib/clients-ve/KRAKRNetParser.h"
#include "lib/clients-ve/KRANetwork.h"
#include "lib/clients-ve/KRARedirectService.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "lib/clients-ve/internal/HWMHooks.h"
#include "lib/registration/KRALibRegistration.h"
#include "lib/request/KRALibFunctionality.h"
#include "lib/request/KRANodeClientHooks.h"
#include "lib/request/KRASshKeys.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECacheAgent.h"
#include "lib/vemodel/KRAVEMessageHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace kralibtest;
using namespace veconfigtest;

namespace {

// The node vocabulary of these tests: a Linux node whose "kr_global" lists
// LOCKDIR as writable and LOGFILE as read-only (data 1).
voctest::Ref<KRAVOCLocal> nodeVocabulary(bool withGlobal = true)
{
    using namespace voctest;
    // The kr_global category and its two parameters are built only when withGlobal is set; with
    // false the vocabulary has no kr_global at all, which the refusal test uses to show that
    // setKRConfig then sends nothing. LOGFILE carries data 1, LOCKDIR carries none, so only
    // LOCKDIR counts as writable.
    std::string global = withGlobal ? category("kr_global") +
                                          parameter("lockdir", "<category>kr_global</category>") +
                                          parameter("logfile", "<category>kr_global</category>"
                                                               "<data>1</data>")
                                    : std::string();
    // Every vocabulary built here also carries a platform parameter with data Linux, whether or
    // not kr_global is added.
    return vocabulary(parameter("platform", "<data>Linux</data>") + global);
}

// Each test gets a fresh ConfigNode and a KRAHWMAgent bound to it. Scripted replies and sent
// packets are read through that one node.
class HWMClient : public ::testing::Test {
protected:
    // The agent is built from node.get(), so node must already exist. Members are initialised in
    // declaration order, and node is declared before hwm, so keep that order.
    HWMClient() : node(new ConfigNode), hwm(node.get()) {}

    // Scripts the director's reply to one hwm command. Setting the same command again replaces the
    // reply, which the tests below rely on when they answer set_krconfig or get_sample_conf
    // several times.
    void answer(const char* command, const std::string& tree)
    {
        node->script().set("hwm", command, DirectorAnswer::reply(tree));
    }
    // A reply of data{hwm{ok}} is what the write commands need to succeed. The node-configuration
    // test shows that data{hwm} without ok gives -1.
    void answerOk(const char* command) { answer(command, "data{hwm{ok}}"); }
    // Returns the packet most recently sent through this node's director. Its target and data are
    // compared against the expected layouts.
    FakeDirector::Packet lastSent() { return lastSentTo(*node); }
    // Counting sent packets lets a test show that a refused call never reached the director, by
    // comparing the count before and after.
    size_t sentCount() { return sentCountTo(*node); }

    // The Ref keeps the node alive for the whole test, while hwm is given only its raw pointer.
    Ref<ConfigNode> node;
    KRAHWMAgent hwm;
};

// A node configuration record of its own space.
struct NodeConfig {
    // bufs is declared before packer, so it exists when the packer is built over bufs.get().
    // Reordering the fields would hand the packer an unset pointer.
    NodeConfig() : bufs(newInMemoryAccessBufs()), packer(bufs.get()) {}
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRADirectKRConfigPacker packer;
};

// A cursor on data/hwm of a reply tree such as "data{hwm{...}}".
struct Reply {
    // The cursor is made only when the tree parsed into a message. If either step fails, the
    // EXPECT reports the tree text and the test goes on with a null cursor instead of aborting.
    explicit Reply(const std::string& tree)
        : message(treeMessage(tree)), cursor(message ? message->newIterator() : nullptr)
    {
        // seek returns 0 on success. After it the cursor stands on data/hwm, where the reply
        // readers expect to start.
        EXPECT_TRUE(cursor && cursor->seek("data/hwm") == 0) << tree;
    }
    OwnedMessage message;
    KRAMessageIteratorPtr cursor;
};

// Feeds a scripted reply tree straight to a reply reader, with no request in between, and returns
// the reader's result.
int parseWith(KRARequestComplexAnswer& parser, const std::string& tree)
{
    Reply reply(tree);
    // -100 is returned when the Reply could not be built. It stands apart from the readers' own 0
    // and -1, so a broken tree is not mistaken for a reader failure.
    return reply.cursor ? parser.parse(nullptr, reply.cursor.get()) : -100;
}

std::string packerValue(const KRADirectKRConfigPacker& packer, const char* key)
{
    std::string value;
    // getParameter returns 0 when the key is present, and only then is value used.
    return packer.getParameter(key, value) == 0 ? value : "<none>";
}

// The log file of the node configuration in the node's client VE cache,
// "" when it has none.
std::string cachedLogFile(KRAHWNodeGeneric* node)
{
    KRAVECacheAgent reader(node);
    // Builds the configuration from the node's cache; getKRConfig may return null, which the next
    // lines handle.
    std::unique_ptr<KRAKRConfig> kr(reader.getKRConfig());
    // A missing configuration and a configuration without a log file both give null here. Both
    // therefore read as "".
    const char* file = kr ? kr->getLogFile() : nullptr;
    return file ? file : "";
}

} // namespace

// Each row calls one agent method against the replies scripted up front and checks the exact tree
// sent. In this fixture's form, flags and values the tree text cannot show appear as bare names,
// such as key2, start_time, comment and ve_config.
TEST_F(HWMClient, CommandLayouts)
{
    // These commands are write-only and succeed on the plain ok reply.
    for (const char* command : {"set_ssh_key", "reboot", "set_sample_conf", "del_sample_conf",
                                "rename_sample_conf", "set_krnet", "set_redirect"})
        answerOk(command);
    answer("get_ssh_key", "data{hwm{ssh_key=k}}");
    answer("get_log", "data{hwm{log_path=p}}");
    answer("list_ve", "data{hwm{ve_list{veid=1}}}");
    answer("get_krconfig", "data{hwm{krconfig{parameter{id=lockdir,value=l}}}}");
    // The readers accept a reply with no matching section as success, so data{hwm} is enough for
    // these getters to return 0.
    for (const char* command : {"get_disk", "get_system", "get_network", "get_krnet",
                                "get_redirect", "get_sample_conf", "get_split_conf"})
        answer(command, "data{hwm}");

    // "first" is overwritten by the get_ssh_key reply "k" in the third row. The two set_ssh_key
    // rows after it therefore send key=k, so the row order matters.
    KRASshKeys keys;
    keys.key = "first";
    std::string text;
    Record sample;
    vptr_map<std::string, KRAVEConfig> samples;
    std::vector<std::string> names{"a", "b"};
    IDRangeArray ids;
    NodeConfig config;
    std::vector<KRAHNPartition> partitions;
    KRASystemInfo info;
    KRANetwork network;
    KRAKRNet net;
    std::vector<KRARedirectService> services;
    // accounting stays at its default and is sent as accounting=no beside shaping=yes.
    KRAKRNet shaped;
    shaped.shaping = true;
    KRAKRNetInterface eth0;
    eth0.name = "eth0";
    eth0.bandwidth = 1000;
    eth0.classes.resize(2);
    eth0.classes[0].id = 1;
    eth0.classes[0].rate = 10;
    eth0.classes[0].totalrate = 20;
    eth0.classes[1].id = 2;
    eth0.classes[1].rate = 30;
    eth0.classes[1].totalrate = 40;
    shaped.interfaces.push_back(eth0);
    KRAKRIPRange range;
    range.id = 5;
    range.subnetMask = 24;
    range.startIP = "10.0.0.0";
    shaped.ranges.push_back(range);
    shaped.classes.resize(1); // counters are never sent
    KRARedirectService web;
    web.id = "web";
    web.port = 80;
    web.dstVeid = 101;
    web.isDefault = true;

    // Each row pairs a label for SCOPED_TRACE with the call to make and the body expected inside
    // data{hwm{...}}.
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string sent;
    } rows[] = {
        {"list_ve", [&] { return hwm.getVEIDList(&ids); }, "list_ve"},
        {"get_krconfig", [&] { return hwm.getKRConfig(&config.packer); }, "get_krconfig"},
        {"agent keys", [&] { return hwm.getAgentSshKeys(&keys); }, "get_ssh_key{type=kragent}"},
        {"set agent keys", [&] { return hwm.setAgentSshKeys(keys); },
         "set_ssh_key{type=kragent,key=k,key2}"},
        {"backup keys, empty second key", [&] { return hwm.setSshKeys("backup", keys); },
         "set_ssh_key{type=backup,key=k,key2}"},
        {"get_disk", [&] { return hwm.getDisk(&partitions); }, "get_disk"},
        {"get_system", [&] { return hwm.getSystem(&info); }, "get_system"},
        {"get_network", [&] { return hwm.getNetwork(&network); }, "get_network"},
        {"log by path", [&] { return hwm.getLog(&text, false, "messages", 1000, 0, 50); },
         "get_log{start_time,records=50,log=messages}"},
        {"get_krnet", [&] { return hwm.getKRNet(&net); }, "get_krnet"},
        {"set_krnet", [&] { return hwm.setKRNet(shaped); },
         "set_krnet{shaping=yes,accounting=no,interface{name=eth0,bandwidth=1000,"
         "class{id=1,rate=10,totalrate=20},class{id=2,rate=30,totalrate=40}},"
         "range{id=5,subnet_mask=24,start_ip=10.0.0.0}}"},
        {"samples", [&] { return hwm.getSampleConf(&samples, &names, true); },
         "get_sample_conf{special,name=a,name=b}"},
        {"all samples", [&] { return hwm.getSampleConf(&samples, nullptr, false); },
         "get_sample_conf"},
        {"set sample, empty comment",
         [&] { return hwm.setSampleConf(sample.config, "web", "", false); },
         "set_sample_conf{ve_config,name=web}"},
        {"set sample with comment and force",
         [&] { return hwm.setSampleConf(sample.config, "web", "hi", true); },
         "set_sample_conf{ve_config,name=web,comment,force}"},
        {"del sample", [&] { return hwm.delSampleConf("web"); }, "del_sample_conf{name=web}"},
        {"rename sample", [&] { return hwm.renameSampleConf("a", "b", false); },
         "rename_sample_conf{name=a,new_name=b}"},
        {"rename sample with force", [&] { return hwm.renameSampleConf("a", "b", true); },
         "rename_sample_conf{name=a,new_name=b,force}"},
        {"split", [&] { return hwm.getSplitConf(&sample.config, 3); }, "get_split_conf{number=3}"},
        {"reboot", [&] { return hwm.reboot(false); }, "reboot"},
        {"shutdown", [&] { return hwm.reboot(true); }, "reboot{shutdown}"},
        {"get_redirect", [&] { return hwm.getRedirectServices(&services); }, "get_redirect"},
        {"set_redirect", [&] { return hwm.setRedirectServices({web}); },
         "set_redirect{service{id=web,port=80,dst_veid=101,default=1}}"},
        {"set_redirect, none", [&] { return hwm.setRedirectServices({}); }, "set_redirect"},
    };
    // The rows run in order, and the key rows depend on the earlier get row having filled keys.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call());
        FakeDirector::Packet sent = lastSent();
        EXPECT_EQ("hwm", sent.target);
        // The sent body is wrapped in data{hwm{...}}, the same envelope the scripted replies use.
        EXPECT_EQ("data{hwm{" + row.sent + "}}", sent.data);
    }
    // These read results come from the replies scripted above. The lower-case lockdir id from
    // get_krconfig is found under the upper-case key LOCKDIR.
    EXPECT_EQ("k", keys.key);
    EXPECT_EQ("p", text);
    EXPECT_EQ("l", packerValue(config.packer, "LOCKDIR"));
}

// Each getter given a null result pointer returns at once. Most return -6 and record it as the
// last error; getSampleConf and getSplitConf return -1.
TEST_F(HWMClient, MissingResultsAreRefusedBeforeSending)
{
    struct Row {
        const char* name;
        std::function<int()> call;
        int result;
    } rows[] = {
        {"ids", [&] { return hwm.getVEIDList(nullptr); }, -6},
        {"krconfig", [&] { return hwm.getKRConfig(nullptr); }, -6},
        {"disk", [&] { return hwm.getDisk(nullptr); }, -6},
        {"system", [&] { return hwm.getSystem(nullptr); }, -6},
        {"network", [&] { return hwm.getNetwork(nullptr); }, -6},
        {"ssh keys", [&] { return hwm.getSshKeys("kragent", nullptr); }, -6},
        {"agent ssh keys", [&] { return hwm.getAgentSshKeys(nullptr); }, -6},
        {"krnet", [&] { return hwm.getKRNet(nullptr); }, -6},
        {"redirect", [&] { return hwm.getRedirectServices(nullptr); }, -6},
        {"log", [&] { return hwm.getLog(nullptr, true, "", 0, 0, 0); }, -6},
        {"samples", [&] { return hwm.getSampleConf(nullptr, nullptr, true); }, -1},
        {"split", [&] { return hwm.getSplitConf(nullptr, 2); }, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.call());
        // Only the -6 rows are checked for the recorded error code. The -1 rows make no claim
        // about getLastError.
        if (row.result == -6) {
            EXPECT_EQ(-6, hwm.getLastError().code);
        }
    }
    // None of the refused calls produced a packet.
    EXPECT_EQ(0u, sentCount());

    // With a handler pending it hears the refusal.
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    // The refusal goes through the async path as well: the call still returns -6, and the handler
    // receives the outcome instead of it being lost.
    EXPECT_EQ(-6, hwm.async(handler.get(), nullptr)->getSystem(nullptr));
    // The handler hears start, then the error with code -6 and its message, then finish, in that
    // order.
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
}

// Migration reports to a pending handler only: without one nothing starts.
TEST_F(HWMClient, MigrationNeedsAHandler)
{
    KRAOffsetArray<KRATemplate> templates;
    // Both migrate overloads, by VE pair list and by templates, are checked here.
    EXPECT_EQ(-6, hwm.migrate("dst", {{101, 201}}, false, false, -1, ""));
    EXPECT_EQ(-6, hwm.migrate("dst", templates, false, false, -1));
    // Neither call sent a packet.
    EXPECT_EQ(0u, sentCount());
}

// Only keys the category lists without data (or data 0) and that have a
// value go out; the whole configuration reaches the cache after ok.
TEST_F(HWMClient, NodeConfigurationIsWrittenWithinTheVocabulary)
{
    voctest::Ref<KRAVOCLocal> voc = nodeVocabulary();
    node->serve(voc.get());
    NodeConfig config;
    // LOCKDIR is listed in kr_global without data, so it is the only one of the three keys that
    // goes out.
    config.packer.setParameter("LOCKDIR", "lockdir1");
    config.packer.setParameter("LOGFILE", "logfile1");
    // VE_ROOT is absent from the vocabulary, so it is never sent, but the cache test below shows
    // it is still stored locally.
    config.packer.setParameter("VE_ROOT", "root1"); // not listed
    answerOk("set_krconfig");
    // With no cache writer served, the command's ok alone decides the result, and it is still 0.
    EXPECT_EQ(0, hwm.setKRConfig(config.packer)); // no cache writer: still 0
    EXPECT_EQ("data{hwm{set_krconfig{parameter{id=lockdir,value=lockdir1}}}}", lastSent().data);

    // init must succeed before the writer is served to the node. The ASSERT stops the test
    // otherwise.
    Ref<KRAVECacheWriteAgent> writer(new KRAVECacheWriteAgent(node.get()));
    ASSERT_EQ(0, writer->init());
    node->serveWriter(writer.get());
    // An error reply makes setKRConfig fail with -1 and record the reply's code 77. The cache is
    // not touched, so the log file still reads "".
    answer("set_krconfig", "data{error{code=77,message=busy}}");
    EXPECT_EQ(-1, hwm.setKRConfig(config.packer));
    EXPECT_EQ(77, hwm.getLastError().code);
    EXPECT_EQ("", cachedLogFile(node.get()));
    // A reply with no ok is also a failure, even without an error section.
    answer("set_krconfig", "data{hwm}");
    EXPECT_EQ(-1, hwm.setKRConfig(config.packer)); // no ok
    // Only after ok is the whole packer written to the cache. That includes LOGFILE and VE_ROOT,
    // which were never sent.
    answerOk("set_krconfig");
    EXPECT_EQ(0, hwm.setKRConfig(config.packer));
    EXPECT_EQ("logfile1", cachedLogFile(node.get()));
    KRAVECacheAgent reader(node.get());
    std::unique_ptr<KRAKRConfig> cached(reader.getKRConfig());
    ASSERT_TRUE(cached);
    // VE_ROOT reached the cache though the vocabulary did not list it.
    EXPECT_STREQ("root1", cached->getVERootVar());
    // The writer is detached from the node before it is stopped.
    node->serveWriter(nullptr);
    writer->stop();
}

// Each refusal here fails with -1 before sending. The last error stays at the 55 recorded by the
// earlier get_system, so these refusals leave it in place.
TEST_F(HWMClient, NodeConfigurationRefusalsSendNothing)
{
    NodeConfig config;
    config.packer.setParameter("LOCKDIR", "lockdir1");
    // This earlier failure records code 55, so the final check can see whether a refusal overwrote
    // it.
    answer("get_system", "data{error{code=55,message=earlier}}");
    KRASystemInfo info;
    EXPECT_EQ(-1, hwm.getSystem(&info));
    // The count after get_system is the baseline; every call below must leave it unchanged.
    size_t sent = sentCount();

    // An agent with no node refuses at once.
    KRAHWMAgent noNode(nullptr);
    EXPECT_EQ(-1, noNode.setKRConfig(config.packer));
    // The fixture's node serves no vocabulary yet, and without one nothing is sent.
    EXPECT_EQ(-1, hwm.setKRConfig(config.packer)); // no vocabulary
    voctest::Ref<KRAVOCLocal> withoutGlobal = nodeVocabulary(false);
    node->serve(withoutGlobal.get());
    // A vocabulary with no kr_global category also refuses.
    EXPECT_EQ(-1, hwm.setKRConfig(config.packer));
    EXPECT_EQ(sent, sentCount());
    EXPECT_EQ(55, hwm.getLastError().code);
    // Clears the served vocabulary before withoutGlobal goes out of scope at the end of the body.
    node->serve(nullptr);
}

// parseKRConfig reads parameter items from a cursor standing on krconfig. Ids match in any case
// and are stored upper-cased, and unknown ids are kept as my_key becomes MY_KEY. No items at all
// gives -1, and an item missing its id or value gives -1 with the items read before it kept.
TEST(HWMNodeConfigReader, ReadsParameterItems)
{
    struct Row {
        const char* name;
        std::string items;
        int result;
        std::string lockdir;
        std::string logfile;
        std::string other;
    } rows[] = {
        {"lower-case id", "parameter{id=lockdir,value=locks}", 0, "locks", "<none>", "<none>"},
        {"mixed case and an unknown key kept raw",
         "parameter{id=LogFile,value=log1},parameter{id=my_key,value=v}", 0, "<none>", "log1", "v"},
        {"no parameter", "", -1, "<none>", "<none>", "<none>"},
        {"second without value", "parameter{id=lockdir,value=locks},parameter{id=logfile}", -1,
         "locks", "<none>", "<none>"},
        {"without id", "parameter{value=x}", -1, "<none>", "<none>", "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With no items the tree holds a bare krconfig; otherwise the items sit inside
        // krconfig{...}.
        Reply reply("data{hwm{krconfig" + (row.items.empty() ? "" : "{" + row.items + "}") + "}}");
        // The reader is called with the cursor already on krconfig, not on data/hwm.
        ASSERT_EQ(0, reply.cursor->seek("krconfig"));
        NodeConfig config;
        EXPECT_EQ(row.result, KRAHWMAgent::parseKRConfig(reply.cursor.get(), config.packer));
        // On success the reader leaves the cursor back on krconfig. The failing rows make no claim
        // about its position.
        if (row.result == 0) {
            EXPECT_EQ("krconfig", reply.cursor->curName());
        }
        EXPECT_EQ(row.lockdir, packerValue(config.packer, "LOCKDIR"));
        EXPECT_EQ(row.logfile, packerValue(config.packer, "LOGFILE"));
        // MY_KEY is read back to see whether an unknown id was kept.
        EXPECT_EQ(row.other, packerValue(config.packer, "MY_KEY"));
    }
}

// getKRConfig follows the same rules through a real request. A reply with no krconfig section
// fails here, although most readers accept an absent section.
TEST_F(HWMClient, NodeConfigurationReplies)
{
    struct Row {
        const char* name;
        std::string reply;
        int result;
        std::string lockdir;
    } rows[] = {
        {"stored upper-cased", "data{hwm{krconfig{parameter{id=lockdir,value=locks}}}}", 0,
         "locks"},
        {"empty krconfig", "data{hwm{krconfig}}", -1, "<none>"},
        {"no krconfig", "data{hwm}", -1, "<none>"},
        {"second item without value",
         "data{hwm{krconfig{parameter{id=lockdir,value=locks},parameter{id=logfile}}}}", -1,
         "locks"},
    };
    // Each row scripts its own reply and reads into a fresh packer, so no values carry over
    // between rows.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("get_krconfig", row.reply);
        NodeConfig config;
        EXPECT_EQ(row.result, hwm.getKRConfig(&config.packer));
        EXPECT_EQ(row.lockdir, packerValue(config.packer, "LOCKDIR"));
    }
}

TEST_F(HWMClient, VEIdentifiersAreAddedWithinTheReplysRights)
{
    // The list has a single veid and an inclusive range, so 200 through 205 are all added.
    const std::string list = "data{hwm{ve_list{veid=101,ve_range{start_veid=200,end_veid=205}}}}";
    answer("list_ve", list);
    IDRangeArray ids;
    // 7 is inserted first to show that the reply adds to the caller's ids and does not clear them.
    ids.insert(7);
    EXPECT_EQ(0, hwm.getVEIDList(&ids));
    for (unsigned id : {7u, 101u, 200u, 203u, 205u})
        EXPECT_TRUE(ids.contain(id)) << id;
    // 206 lies past the range end and 102 was never listed.
    EXPECT_FALSE(ids.contain(206u));
    EXPECT_FALSE(ids.contain(102u));

    // Rights that do not cover 200: the reply is broken.
    node->script().set("hwm", "list_ve",
                       DirectorAnswer::reply(list).beside(
                           "auth{ve_list{veid=101,ve_range{start_veid=201,end_veid=205}}}"));
    IDRangeArray denied;
    EXPECT_EQ(-1, hwm.getVEIDList(&denied));
    // After the refusal, 200 is not in the ids.
    EXPECT_FALSE(denied.contain(200u));
    // Rights that match the list exactly are accepted.
    node->script().set("hwm", "list_ve",
                       DirectorAnswer::reply(list).beside(
                           "auth{ve_list{veid=101,ve_range{start_veid=200,end_veid=205}}}"));
    IDRangeArray covered;
    EXPECT_EQ(0, hwm.getVEIDList(&covered));
    EXPECT_TRUE(covered.contain(200u));
}

// ssh_key is required and ssh_key2 is optional. A missing second key leaves the old key2 in place,
// and a reply with only the second key fails with -1 and changes neither.
TEST_F(HWMClient, SshKeyReplies)
{
    struct Row {
        const char* name;
        std::string reply;
        int result;
        std::string key;
        std::string key2;
    } rows[] = {
        {"both", "data{hwm{ssh_key=a1,ssh_key2=a2}}", 0, "a1", "a2"},
        {"only the first", "data{hwm{ssh_key=a1}}", 0, "a1", "old2"},
        {"only the second", "data{hwm{ssh_key2=a2}}", -1, "old1", "old2"},
    };
    // Both keys start at old1 and old2, so each row shows which fields the reply overwrote.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer("get_ssh_key", row.reply);
        KRASshKeys keys;
        keys.key = "old1";
        keys.key2 = "old2";
        EXPECT_EQ(row.result, hwm.getAgentSshKeys(&keys));
        EXPECT_EQ(row.key, keys.key);
        EXPECT_EQ(row.key2, keys.key2);
    }
}

// A failed key command reports the operator's error, never the key texts.
TEST_F(HWMClient, KeyTextsStayOutOfErrors)
{
    // The reply lacks ok, so the set fails and records an error.
    answer("set_ssh_key", "data{hwm}");
    KRASshKeys keys;
    keys.key = "secret-one";
    keys.key2 = "secret-two";
    EXPECT_EQ(-1, hwm.setSshKeys("migrate", keys));
    // getLastErrorStr may be null, which is read as an empty text.
    std::string text = hwm.getLastErrorStr() ? hwm.getLastErrorStr() : "";
    EXPECT_EQ(std::string::npos, text.find("secret"));
    // A reply holding only ssh_key2 fails, and its key text must not leak into the error either.
    answer("get_ssh_key", "data{hwm{ssh_key2=secret-two}}");
    EXPECT_EQ(-1, hwm.getSshKeys("migrate", &keys));
    text = hwm.getLastErrorStr() ? hwm.getLastErrorStr() : "";
    EXPECT_EQ(std::string::npos, text.find("secret"));
}

// The text form carries Base64 and time values as their texts: a node
// whose director speaks it shows them in the layouts and replies.
TEST(HWMTextForm, EncodedValues)
{
    // kOldVersion makes the fake director use the text form, in which Base64 and time values are
    // written out in the tree.
    Ref<TestHWNode> node(new TestHWNode(nullptr, FakeDirector::kOldVersion));
    KRAHWMAgent hwm(node.get());
    // A local answer replaces the fixture helper, since this test builds its own node.
    auto answer = [&](const char* command, const std::string& tree) {
        node->script().set("hwm", command, DirectorAnswer::reply(tree));
    };
    // With directly set, the log content comes back Base64-encoded under log and is decoded into
    // text.
    answer("get_log", "data{hwm{log=" + Base64::encode("two lines") + "}}");
    std::string text;
    EXPECT_EQ(0, hwm.getLog(&text, true, "", 0, 0, 0));
    EXPECT_EQ("two lines", text);
    // directly is sent as a bare flag. An empty log name and zero start time and record count are
    // left out of the layout.
    EXPECT_EQ("data{hwm{get_log{directly}}}", lastSentTo(*node).data);
    // Without directly the reply must carry log_path; this one has only log, so -1.
    EXPECT_EQ(-1, hwm.getLog(&text, false, "", 0, 0, 0)); // no log_path
    answer("get_log", "data{hwm{log_path=p1}}");
    EXPECT_EQ(0, hwm.getLog(&text, false, "messages", 1000, 0, 50));
    EXPECT_EQ("p1", text);
    // The start time 1000 is written as a time text here, while the fixture's form sent start_time
    // as a bare name.
    EXPECT_EQ("data{hwm{get_log{start_time=1970-01-01T00:16:40+0000,records=50,log=messages}}}",
              lastSentTo(*node).data);
    // The reply now has log_path but no log, so the directly call fails.
    EXPECT_EQ(-1, hwm.getLog(&text, true, "", 0, 0, 0)); // no log

    answer("set_sample_conf", "data{hwm{ok}}");
    Record sample;
    EXPECT_EQ(0, hwm.setSampleConf(sample.config, "web", "hi", true));
    // The comment "hi" is sent Base64-encoded, and force follows it as a bare flag.
    EXPECT_EQ("data{hwm{set_sample_conf{ve_config,name=web,comment=" + Base64::encode("hi") +
                  ",force}}}",
              lastSentTo(*node).data);

    // On read the sample's comment is decoded from Base64 before it is stored.
    answer("get_sample_conf", "data{hwm{sample_conf{name=web,comment=" +
                                  Base64::encode("A small web server.") + "}}}");
    vptr_map<std::string, KRAVEConfig> samples;
    EXPECT_EQ(0, hwm.getSampleConf(&samples, nullptr, false));
    ASSERT_TRUE(samples["web"]);
    EXPECT_STREQ("A small web server.", samples["web"]->getComment());
}

// Partitions are read in order until one fails. Repeated option items are collected in order, a
// missing inodes or blocks free field gives -1 with earlier partitions kept, and a reply with no
// disk or an empty disk gives 0 and no partitions.
TEST(HWMReplyReaders, Disk)
{
    // The same sizes text serves blocks in both partitions and inodes in the second.
    const std::string sizes = "total=10,used=4,free=6";
    const std::string first = "partition{name=sda1,mount_point=root,fs_type=ext3,block_size=4096,"
                              "blocks{" +
                              sizes +
                              "},inodes{total=100,used=1,free=99},"
                              "option=rw,option=noatime}";
    const std::string second = "partition{name=sda2,mount_point=kr,fs_type=ext4,block_size=1024,"
                               "blocks{" +
                               sizes + "},inodes{" + sizes + "}}";
    struct Row {
        const char* name;
        std::string reply;
        int result;
        size_t count;
    } rows[] = {
        {"two partitions", "data{hwm{disk{" + first + "," + second + "}}}", 0, 2},
        {"second without inodes",
         "data{hwm{disk{" + first +
             ",partition{name=sda2,mount_point=kr,fs_type=ext4,block_size=1,blocks{" + sizes +
             "}}}}}",
         -1, 1},
        {"blocks without free",
         "data{hwm{disk{partition{name=a,mount_point=b,fs_type=c,block_size=1,"
         "blocks{total=1,used=1},inodes{" +
             sizes + "}}}}}",
         -1, 0},
        {"no disk", "data{hwm}", 0, 0},
        {"disk without partition", "data{hwm{disk}}", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KRAHNPartition> partitions;
        KRAHNPartitionListParser parser(partitions);
        EXPECT_EQ(row.result, parseWith(parser, row.reply));
        // ASSERT, because partitions[0] is read below.
        ASSERT_EQ(row.count, partitions.size());
        if (row.count == 0)
            continue;
        const KRAHNPartition& p = partitions[0];
        EXPECT_EQ("sda1", p.name);
        EXPECT_EQ("root", p.mountPoint);
        EXPECT_EQ("ext3", p.fsType);
        EXPECT_EQ(4096, p.blockSize);
        // Both option items are kept, in reply order.
        EXPECT_EQ((std::vector<std::string>{"rw", "noatime"}), p.options);
        EXPECT_EQ(10, p.blocks.total);
        EXPECT_EQ(99, p.inodes.free);
        // The second partition has no option items, so its options stay empty.
        if (row.count == 2) {
            EXPECT_TRUE(partitions[1].options.empty());
        }
    }
}

// Normalisation depends on the exact os text. For "Windows 2003" the architecture prefix maps
// AMD64 and EM64T to x86_64, ia64 to ia64 and x86 to i386. Linux i686 and i586 become i386 while
// x86_64 stays. Other texts, and Linux with AMD64, stay as given, and plain "Windows" with x86_64
// yields i386.
TEST(HWMReplyReaders, SystemArchitectureIsNormalised)
{
    struct Row {
        const char* os;
        const char* architecture;
        const char* expected;
    } rows[] = {
        {"Windows 2003", "AMD64 Family 15", "x86_64"},
        {"Windows 2003", "EM64T Family 6", "x86_64"},
        {"Windows 2003", "ia64 Family 7", "ia64"},
        {"Windows 2003", "x86 Family 6", "i386"},
        {"Windows", "x86_64", "i386"},
        {"Linux", "i686", "i386"},
        {"Linux", "i586", "i386"},
        {"Linux", "x86_64", "x86_64"},
        {"Linux", "AMD64 Family 15", "AMD64 Family 15"},
        {"Win", "ia64 Family 7", "ia64 Family 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.os) + " " + row.architecture);
        KRASystemInfo info;
        KRASystemInfoParser parser(info);
        // Every row carries all required cpu, memory and swap fields, so only the architecture
        // differs.
        EXPECT_EQ(0, parseWith(parser, std::string("data{hwm{system{architecture=") +
                                           row.architecture + ",os{name=" + row.os +
                                           "},cpu{mhz=1,name=c,number=2,units=3,family=f,"
                                           "model=m,bogomips=4,power=5},memory{total=1,used=1,"
                                           "free=0},swap{total=2,used=0,free=2}}}}"));
        EXPECT_EQ(row.expected, info.architecture);
    }
}

// cpu power, swap and the os name are required, and missing any gives -1. memory free and os
// release are optional, and when absent the caller's earlier values are kept.
TEST(HWMReplyReaders, System)
{
    const std::string cpu = "cpu{mhz=2400,name=Kcpu,number=4,units=1000,family=6,model=15,"
                            "bogomips=4800,power=100}";
    struct Row {
        const char* name;
        std::string reply;
        int result;
    } rows[] = {
        {"whole",
         "data{hwm{system{architecture=i686,os{name=Linux,release=r1,kernel=k1}," + cpu +
             ",memory{total=100,used=60,free=40},swap{total=8,used=0,free=8}}}}",
         0},
        {"memory without free, no release",
         "data{hwm{system{architecture=x86_64,os{name=Linux}," + cpu +
             ",memory{total=100,used=60},swap{total=8,used=0,free=8}}}}",
         0},
        {"cpu without power",
         "data{hwm{system{architecture=x86_64,os{name=Linux},cpu{mhz=1,name=a,number=1,units=1,"
         "family=1,model=1,bogomips=1},memory{total=1,used=1,free=0},swap{total=1,used=1,"
         "free=0}}}}",
         -1},
        {"no swap",
         "data{hwm{system{architecture=x86_64,os{name=Linux}," + cpu +
             ",memory{total=1,used=1,free=0}}}}",
         -1},
        {"os without name", "data{hwm{system{architecture=x86_64,os{release=1}}}}", -1},
        {"no system", "data{hwm}", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRASystemInfo info;
        // Seeded values show whether an optional field was left alone; -7 and "kept" survive only
        // when the reply omits them.
        info.memory.free = -7;
        info.osRelease = "kept";
        KRASystemInfoParser parser(info);
        EXPECT_EQ(row.result, parseWith(parser, row.reply));
        // The whole row has architecture i686 on Linux, which is stored as i386.
        if (std::string(row.name) == "whole") {
            EXPECT_EQ("i386", info.architecture);
            EXPECT_EQ("r1", info.osRelease);
            EXPECT_EQ("k1", info.kernel);
            EXPECT_EQ(2400, info.cpuMhz);
            EXPECT_EQ("Kcpu", info.cpuName);
            EXPECT_EQ(4, info.cpuNumber);
            EXPECT_EQ(100, info.cpuPower);
            EXPECT_EQ(40, info.memory.free);
            EXPECT_EQ(8, info.swap.total);
        } else if (row.result == 0 && std::string(row.name) != "no system") {
            EXPECT_EQ(100, info.memory.total);
            EXPECT_EQ(-7, info.memory.free);
            EXPECT_EQ("kept", info.osRelease);
        }
    }
}

// Nameservers and ip addresses are appended in order. default_gateway and each interface name are
// required, and a transfer needs output, though output packets may be absent and read as 0. A
// failing interface keeps those read before it.
TEST(HWMReplyReaders, Network)
{
    const std::string transfer = "transfer{input{bytes=10,packets=1},output{bytes=20}}";
    struct Row {
        const char* name;
        std::string reply;
        int result;
        size_t interfaces;
    } rows[] = {
        {"three interfaces",
         "data{hwm{network{nameserver=ns1,nameserver=ns2,hostname=h,default_gateway=gw,"
         "interface{name=eth0,id=i0,mac_address=m0,options," +
             transfer +
             ",ipaddress=10.0.0.1,ipaddress=10.0.0.2},"
             "interface{name=eth1,options{available}},"
             "interface{name=eth2,ipaddress=10.0.0.3}}}}",
         0, 3},
        {"no gateway", "data{hwm{network{hostname=h}}}", -1, 0},
        {"no lists", "data{hwm{network{hostname=h,default_gateway=gw}}}", 0, 0},
        {"interface without name",
         "data{hwm{network{hostname=h,default_gateway=gw,interface{name=a},interface{id=b}}}}", -1,
         1},
        {"transfer without output",
         "data{hwm{network{hostname=h,default_gateway=gw,interface{name=a,transfer{input{"
         "bytes=1}}}}}}",
         -1, 0},
        {"no network", "data{hwm}", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRANetwork network;
        // A nameserver seeded before parsing shows that the list is appended to, not replaced.
        network.nameservers.push_back("kept");
        KRANetworkParser parser(network);
        EXPECT_EQ(row.result, parseWith(parser, row.reply));
        // ASSERT, because interfaces are indexed below only for the three-interface row.
        ASSERT_EQ(row.interfaces, network.interfaces.size());
        if (row.interfaces != 3)
            continue;
        EXPECT_EQ((std::vector<std::string>{"kept", "ns1", "ns2"}), network.nameservers);
        EXPECT_EQ("h", network.hostname);
        EXPECT_EQ("gw", network.defaultGateway);
        const KRAInterface& eth0 = network.interfaces[0];
        EXPECT_EQ("i0", eth0.id);
        EXPECT_EQ("m0", eth0.macAddress);
        // eth0 has a bare options item, which gives flags 0x1. eth1's options{available} and eth2
        // with no options both give 0.
        EXPECT_EQ(0x1u, eth0.flags);
        EXPECT_EQ(10, eth0.transfer.input.bytes);
        EXPECT_EQ(1, eth0.transfer.input.packets);
        EXPECT_EQ(20, eth0.transfer.output.bytes);
        // output packets was absent and reads as 0.
        EXPECT_EQ(0, eth0.transfer.output.packets);
        EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), eth0.ips);
        EXPECT_EQ(0u, network.interfaces[1].flags);
        EXPECT_EQ(0u, network.interfaces[2].flags);
        EXPECT_TRUE(network.interfaces[2].ips.empty());
    }
    // A default interface is arpable and not loopback. Setting flags to 0x88 makes it loopback and
    // not arpable.
    KRAInterface iface;
    EXPECT_TRUE(iface.isArpable());
    EXPECT_FALSE(iface.isLoopback());
    iface.flags = 0x88;
    EXPECT_FALSE(iface.isArpable());
    EXPECT_TRUE(iface.isLoopback());
}

// shaping and accounting become true only for the exact text yes, so "Yes" reads false. Interfaces
// need a name and each interface class needs totalrate. A bare range item adds nothing, and a
// top-level class needs transfer. Failures keep what was read before them.
TEST(HWMReplyReaders, TrafficSettings)
{
    // These counters fill the top-level class; set_krnet never sends such classes.
    const std::string counters = "transfer{input{bytes=1},output{bytes=2}}";
    struct Row {
        const char* name;
        std::string reply;
        int result;
        bool shaping;
        size_t interfaces;
        size_t ranges;
        size_t classes;
    } rows[] = {
        {"whole",
         "data{hwm{krnet{shaping=yes,accounting=yes,"
         "interface{name=eth0,bandwidth=100,class{id=1,rate=2,totalrate=3}},interface{name=eth1},"
         "range{start_ip=10.0.0.0},range,range{id=4,subnet_mask=16,start_ip=10.1.0.0,comment=c},"
         "class{id=c1," +
             counters + "}}}}",
         0, true, 2, 2, 1},
        {"shaping text other than yes", "data{hwm{krnet{shaping=Yes}}}", 0, false, 0, 0, 0},
        {"class without transfer keeps what was read",
         "data{hwm{krnet{shaping=yes,interface{name=eth0},range{id=1},class{id=c1}}}}", -1, true, 1,
         1, 0},
        {"interface class without totalrate",
         "data{hwm{krnet{interface{name=eth0,class{id=1,rate=2}}}}}", -1, false, 0, 0, 0},
        {"interface without name", "data{hwm{krnet{interface{bandwidth=1}}}}", -1, false, 0, 0, 0},
        {"no krnet", "data{hwm}", 0, false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAKRNet net;
        KRAKRNetParser parser(net);
        EXPECT_EQ(row.result, parseWith(parser, row.reply));
        // In the failing rows shaping still holds what was read before the failure.
        EXPECT_EQ(row.shaping, net.shaping);
        // No row leaves accounting on while shaping is off.
        EXPECT_FALSE(net.accounting && !row.shaping);
        ASSERT_EQ(row.interfaces, net.interfaces.size());
        ASSERT_EQ(row.ranges, net.ranges.size());
        ASSERT_EQ(row.classes, net.classes.size());
        // Field values are checked only for the whole row.
        if (std::string(row.name) != "whole")
            continue;
        EXPECT_TRUE(net.accounting);
        ASSERT_EQ(1u, net.interfaces[0].classes.size());
        EXPECT_EQ(3, net.interfaces[0].classes[0].totalrate);
        EXPECT_EQ(100, net.interfaces[0].bandwidth);
        EXPECT_TRUE(net.interfaces[1].classes.empty());
        EXPECT_EQ(0, net.interfaces[1].bandwidth);
        EXPECT_EQ("10.0.0.0", net.ranges[0].startIP);
        // A range holding only start_ip reads 0 for id and subnet mask and "" for comment.
        EXPECT_EQ(0, net.ranges[0].id);
        EXPECT_EQ(0, net.ranges[0].subnetMask);
        EXPECT_EQ("", net.ranges[0].comment);
        EXPECT_EQ(16, net.ranges[1].subnetMask);
        EXPECT_EQ("c", net.ranges[1].comment);
        EXPECT_EQ("c1", net.classes[0].key);
        EXPECT_EQ(2, net.classes[0].transfer.output.bytes);
    }
}

// port is required, so a service without it fails with the services before it kept. default=1 sets
// isDefault, and an absent default leaves it false.
TEST(HWMReplyReaders, RedirectServices)
{
    struct Row {
        const char* name;
        std::string reply;
        int result;
        size_t count;
    } rows[] = {
        {"two",
         "data{hwm{service{id=a,port=80,dst_veid=101,default=1},"
         "service{id=b,port=81,dst_veid=102}}}",
         0, 2},
        {"second without port", "data{hwm{service{id=a,port=80,dst_veid=101},service{id=b}}}", -1,
         1},
        {"none", "data{hwm}", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KRARedirectService> services;
        KRAGetRedirectParser parser(&services);
        EXPECT_EQ(row.result, parseWith(parser, row.reply));
        ASSERT_EQ(row.count, services.size());
        if (row.count == 0)
            continue;
        EXPECT_EQ("a", services[0].id);
        EXPECT_EQ(80, services[0].port);
        EXPECT_EQ(101, services[0].dstVeid);
        // Only the first row's first service carries default=1.
        EXPECT_EQ(row.count == 2, services[0].isDefault);
        if (row.count == 2) {
            EXPECT_FALSE(services[1].isDefault);
        }
    }
}

// What setKRNet writes, echoed back as a krnet reply, reads back the same.
TEST_F(HWMClient, TrafficSettingsReadBackWhatWasWritten)
{
    // The test writes settings, then feeds the sent body back as a get_krnet reply to check that
    // the writer and the reader agree on every field.
    answerOk("set_krnet");
    KRAKRNet written;
    // shaping stays false and is written as shaping=no, which must read back as false.
    written.accounting = true;
    for (int i = 0; i < 2; ++i) {
        KRAKRNetInterface iface;
        iface.name = "eth" + std::to_string(i);
        iface.bandwidth = 100 * (i + 1);
        // eth0 gets two classes and eth1 one. The first class has rate and totalrate 0, so zero
        // values must also survive the trip.
        for (int c = 0; c < 2 - i; ++c) {
            KRAKRNetIFaceClass netClass;
            netClass.id = c + 1;
            netClass.rate = 10 * c;
            netClass.totalrate = 20 * c;
            iface.classes.push_back(netClass);
        }
        written.interfaces.push_back(iface);
        KRAKRIPRange range;
        range.id = i;
        range.subnetMask = 24;
        range.startIP = "10.0." + std::to_string(i) + ".0";
        // The first range has an empty comment, which must read back as "".
        range.comment = i ? "second" : "";
        written.ranges.push_back(range);
    }
    ASSERT_EQ(0, hwm.setKRNet(written));
    // The sent body is used as the reply, so the reader sees exactly what setKRNet wrote.
    std::string echo = lastSent().data;
    const std::string head = "data{hwm{set_krnet{";
    // The body must start with the set_krnet head for the substr below to cut at the right place.
    ASSERT_EQ(0u, echo.find(head));
    // Everything after the head is kept, closing braces included, so prefixing data{hwm{krnet{
    // yields a complete reply tree.
    answer("get_krnet", "data{hwm{krnet{" + echo.substr(head.size()));
    KRAKRNet read;
    ASSERT_EQ(0, hwm.getKRNet(&read));
    // Reading shaping=no gives false.
    EXPECT_FALSE(read.shaping);
    EXPECT_TRUE(read.accounting);
    ASSERT_EQ(2u, read.interfaces.size());
    ASSERT_EQ(2u, read.ranges.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(written.interfaces[i].name, read.interfaces[i].name);
        EXPECT_EQ(written.interfaces[i].bandwidth, read.interfaces[i].bandwidth);
        ASSERT_EQ(written.interfaces[i].classes.size(), read.interfaces[i].classes.size());
        for (size_t c = 0; c < read.interfaces[i].classes.size(); ++c) {
            EXPECT_EQ(written.interfaces[i].classes[c].id, read.interfaces[i].classes[c].id);
            EXPECT_EQ(written.interfaces[i].classes[c].rate, read.interfaces[i].classes[c].rate);
            EXPECT_EQ(written.interfaces[i].classes[c].totalrate,
                      read.interfaces[i].classes[c].totalrate);
        }
        EXPECT_EQ(written.ranges[i].id, read.ranges[i].id);
        EXPECT_EQ(written.ranges[i].subnetMask, read.ranges[i].subnetMask);
        EXPECT_EQ(written.ranges[i].startIP, read.ranges[i].startIP);
        EXPECT_EQ(written.ranges[i].comment, read.ranges[i].comment);
    }
}

TEST_F(HWMClient, SampleConfigurations)
{
    // The reply names web twice and has one sample without ve_config.
    answer("get_sample_conf",
           "data{hwm{sample_conf{name=web,ve_config{hostname=w1}},"
           "sample_conf{name=empty},sample_conf{name=web,ve_config{hostname=w2}}}}");
    vptr_map<std::string, KRAVEConfig> samples;
    // An entry already in the map is kept, so the map ends with kept, web and empty.
    samples["kept"] = KRAVEAccess::newVEConfig();
    ASSERT_EQ(0, hwm.getSampleConf(&samples, nullptr, false));
    ASSERT_EQ(3u, samples.size());
    ASSERT_TRUE(samples["web"]);
    // The later web entry replaces the earlier one. A sample without a comment reads it as null.
    EXPECT_STREQ("w2", samples["web"]->getHostname()); // a repeated name replaces
    EXPECT_EQ(nullptr, samples["web"]->getComment());
    ASSERT_TRUE(samples["empty"]);
    // A sample with no ve_config still gets a configuration, whose hostname is null.
    EXPECT_EQ(nullptr, samples["empty"]->getHostname());

    // The second sample has no name, so reading fails with -1 while the web sample read before it
    // stays.
    answer("get_sample_conf",
           "data{hwm{sample_conf{name=web,ve_config{hostname=w1}},sample_conf{ve_config}}}");
    vptr_map<std::string, KRAVEConfig> broken;
    EXPECT_EQ(-1, hwm.getSampleConf(&broken, nullptr, true));
    ASSERT_EQ(1u, broken.size());
    EXPECT_STREQ("w1", broken["web"]->getHostname());

    // No sample_conf items gives 0 and leaves the map empty.
    answer("get_sample_conf", "data{hwm}");
    vptr_map<std::string, KRAVEConfig> none;
    EXPECT_EQ(0, hwm.getSampleConf(&none, nullptr, false));
    EXPECT_TRUE(none.empty());
}

// A reply without ve_config succeeds and leaves the caller's configuration unchanged. With
// ve_config its values overwrite the configuration.
TEST_F(HWMClient, SplitConfiguration)
{
    Record config;
    config.config.setHostname("before");
    answer("get_split_conf", "data{hwm}");
    EXPECT_EQ(0, hwm.getSplitConf(&config.config, 3));
    EXPECT_STREQ("before", config.config.getHostname());
    answer("get_split_conf", "data{hwm{ve_config{hostname=split}}}");
    EXPECT_EQ(0, hwm.getSplitConf(&config.config, 3));
    EXPECT_STREQ("split", config.config.getHostname());
}

// The functor appends one ve_list item per pair under the cursor's node, in the order given,
// writing the first of the pair as source_ve and the second as dest_ve.
TEST(HWMWriters, VEPairItems)
{
    OwnedMessage message = treeMessage("data{migrate}");
    KRAMessageIteratorPtr cursor(message->newIterator());
    ASSERT_EQ(0, cursor->seek("data/migrate"));
    std::vector<std::pair<int, int>> pairs{{101, 201}, {102, 202}};
    // for_each copies the functor, so it must write through the cursor it was built on rather than
    // keep its own state.
    std::for_each(pairs.begin(), pairs.end(), KRAHWMAgent::SerializeVEMVEListItem(*cursor));
    EXPECT_EQ("migrate{ve_list{source_ve=101,dest_ve=201},ve_list{source_ve=102,dest_ve=202}}",
              TreeBuilder::render(cursor.get()));
}

// The parsers that hold the node keep it alive past the caller's last
// reference, and release it when they go.
TEST(HWMParsers, NodeReferencesAreReleased)
{
    Ref<ConfigNode> node(new ConfigNode);
    bool gone = false;
    // onTeardown runs when the node is torn down, which makes the node's lifetime visible to the
    // test.
    node->onTeardown = [&gone](TestHWNode&) { gone = true; };
    vptr_map<std::string, KRAVEConfig> samples;
    Record config;
    NodeConfig kr;
    {
        std::unique_ptr<KRARequestComplexAnswer> a(
            new KRASampleVEConfigMapParser(samples, node.get()));
        std::unique_ptr<KRARequestComplexAnswer> b(
            new KRASplitConfParser(config.config, node.get()));
        std::unique_ptr<KRARequestComplexAnswer> c(new KRASetKRConfigAnswer(node.get(), kr.packer));
        // Dropping the test's own reference leaves the three parsers as the only holders, so
        // teardown must not happen yet.
        node.reset();
        EXPECT_FALSE(gone);
    }
    // The parsers were destroyed at the end of the block, and with them the last references.
    EXPECT_TRUE(gone);
}

// The kit's getHWM for a node must return a KRAHWMAgent bound to that node and able to send a
// reboot.
TEST(HWMRegistry, RemoteNodesGetTheClient)
{
    // Registration replaces the factories without freeing them: a second
    // registration in this process is kept to a child.
    EXPECT_IN_CHILD({
        initKRAFunctionalityAgent();
        KRALibFunctionality& kit = KRAFunctionality<KRALibFunctionality>::kit();
        Ref<TestHWNode> node(new TestHWNode(""));
        node->script().set("hwm", "reboot", DirectorAnswer::reply("data{hwm{ok}}"));
        std::unique_ptr<KRAHWM> remote(kit.getHWM(node.get()));
        KRAHWMAgent* agent = dynamic_cast<KRAHWMAgent*>(remote.get());
        ASSERT_NE(nullptr, agent);
        EXPECT_EQ(node.get(), agent->node());
        EXPECT_EQ(0, agent->reboot(false));
    });
}

TEST(HWMHooks, FilledWhenTheLibraryLoads)
{
    // Filling the hooks sets both the node-client factory and the KR-config parse hook checked
    // below.
    kralib_clients::fillHWMHooks();
    Ref<TestHWNode> node(new TestHWNode(""));
    // ASSERT, because the hook is called on the next line.
    ASSERT_TRUE(KRANodeClientHooks::table().newHWMClient);
    std::unique_ptr<KRAHWM> client(KRANodeClientHooks::table().newHWMClient(node.get()));
    KRAHWMAgent* agent = dynamic_cast<KRAHWMAgent*>(client.get());
    ASSERT_NE(nullptr, agent);
    EXPECT_EQ(node.get(), agent->node());

    // The hook reads parameter items under any item name; here it is config rather than krconfig.
    ASSERT_TRUE(KRAVEMessageHooks::hooks().parseKRConfig);
    Reply reply("data{hwm{config{parameter{id=lockdir,value=x}}}}");
    ASSERT_EQ(0, reply.cursor->seek("config"));
    NodeConfig config;
    // Called through the message-hook table, the reader stores the lower-case lockdir id as
    // LOCKDIR, as parseKRConfig does.
    EXPECT_EQ(0, KRAVEMessageHooks::parseKRConfig(reply.cursor.get(), config.packer));
    EXPECT_EQ("x", packerValue(config.packer, "LOCKDIR"));
}
