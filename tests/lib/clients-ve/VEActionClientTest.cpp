// The VE action client: the layouts of its commands, the answers of create,
// clone, move and the set forms, refused calls, the client VE cache fed by
// a configuration set, and the configuration serializers.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"
#include "lib/clients-ve/VEConfigTestSupport.h"

#include "common/IDRangeArray.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/clients-ve/KRAVEActionAnswers.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVECoreList.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kralibtest;
using namespace veconfigtest;

namespace {

// Each test gets a fresh node and an agent bound to it, and every command is scripted to reply
// "ok". A test only re-scripts the replies it checks.
class VEActionClient : public ::testing::Test {
protected:
    // The agent is handed node.get(), so node must be declared before vem: members are built in
    // declaration order.
    VEActionClient() : node(new ConfigNode), vem(node.get())
    {
        // Thirteen commands get the default answer, so every layout row succeeds without its own
        // script.
        for (const char* command :
             {"destroy", "start", "stop", "restart", "mount", "umount", "uncache", "repair",
              "stop_repair", "create", "clone", "move", "set"})
            answer(command, "data{vem{ok}}");
    }

    void answer(const char* command, const std::string& tree)
    {
        // Tests call this again with the same command to change the reply between requests, as the
        // move and set loops do.
        node->script().set("vem", command, DirectorAnswer::reply(tree));
    }
    // This is the last packet the node passed to the fake director; its data is the rendered tree
    // that the tests compare.
    FakeDirector::Packet lastSent() { return lastSentTo(*node); }
    size_t sentCount() { return sentCountTo(*node); }

    // This is a counted reference. AsyncSetOutlivesTheCallersNode drops it with reset() while a
    // request is still pending.
    Ref<ConfigNode> node;
    KRAVEActionAgent vem;
};

} // namespace

// A record holding the given addresses, and a host name when given.
struct Addresses {
    // Each address gets a null netmask, so the writer emits only the ip inside address{}.
    Addresses(std::initializer_list<const char*> ips, const char* hostname = nullptr)
    {
        for (const char* ip : ips)
            record.config.ipAddresses.push_back(KRAIPAddress(ip, nullptr));
        if (hostname)
            record.config.setHostname(hostname);
    }
    const KRAVEConfig& operator*() const { return record.config; }
    // operator& returns the inner configuration, not the Addresses object, so &twoThree passes a
    // KRAVEConfig pointer as the old configuration.
    const KRAVEConfig* operator&() const { return &record.config; }
    Record record;
};

// Each row makes one call that must return 0, and names the exact tree it must send.
TEST_F(VEActionClient, CommandLayouts)
{
    Addresses none({});
    Addresses oneTwo({"10.0.0.1", "10.0.0.2"}, "h");
    Addresses twoThree({"10.0.0.2", "10.0.0.3"});
    Addresses twoOne({"10.0.0.2", "10.0.0.1"});
    IDRangeArray range;
    // The range 200..202 plus the single id 205 renders as one ve_range element followed by a
    // plain veid.
    range.insert(200, 202);
    range.insert(205);
    std::multiset<std::string> empty;
    std::multiset<std::string> two{"10.0.0.9", "10.0.0.8"};
    int id = 107;
    typedef std::function<int(KRAVEActionAgent&)> Call;
    // This turns a lifecycle member of the form int(int) into a row call on veid 101.
    auto lifecycle = [](int (KRAVEActionAgent::*op)(int)) -> Call {
        return [op](KRAVEActionAgent& a) { return (a.*op)(101); };
    };
    struct Row {
        const char* name;
        Call call;
        std::string sent;
    } rows[] = {
        {"start", lifecycle(&KRAVEActionAgent::start), "start{veid=101}"},
        {"stop", lifecycle(&KRAVEActionAgent::stop), "stop{veid=101}"},
        {"restart", lifecycle(&KRAVEActionAgent::restart), "restart{veid=101}"},
        {"destroy", lifecycle(&KRAVEActionAgent::destroy), "destroy{veid=101}"},
        {"mount", lifecycle(&KRAVEActionAgent::mount), "mount{veid=101}"},
        {"umount", lifecycle(&KRAVEActionAgent::umount), "umount{veid=101}"},
        {"uncache", lifecycle(&KRAVEActionAgent::uncache), "uncache{veid=101}"},
        {"repair", lifecycle(&KRAVEActionAgent::repair), "repair{veid=101}"},
        {"stop repair", lifecycle(&KRAVEActionAgent::stopRepair), "stop_repair{veid=101}"},
        {"create with id, force, version and paths",
         [&](KRAVEActionAgent& a) {
             // With the fourth argument true, force is sent. The template goes out as base_set
             // with both name and version.
             return a.create(&id, true, KRATemplate("gentoo", "7"), true, "priv", "root");
         },
         "create{veid=107,force,base_set{name=gentoo,version=7},ve_private=priv,ve_root=root}"},
        {"create with an empty version",
         [&](KRAVEActionAgent& a) {
             // An empty version still yields an empty version element. With the fourth argument
             // false, force is dropped, and null paths are omitted.
             return a.create(&id, true, KRATemplate("gentoo", ""), false, nullptr, nullptr);
         },
         "create{veid=107,base_set{name=gentoo,version}}"},
        {"clone to a set",
         [&](KRAVEActionAgent& a) { return a.clone(101, &range, 0, "p", nullptr, true); },
         "clone{src_veid=101,ve_list{ve_range{start_veid=200,end_veid=202},veid=205},"
         "new_private=p,fast}"},
        {"move to a given id",
         [&](KRAVEActionAgent& a) { return a.move(101, &id, true, nullptr, "r"); },
         "move{old_veid=101,new_veid=107,new_root=r}"},
        {"set: delete before add",
         [&](KRAVEActionAgent& a) {
             return a.set(101, *oneTwo, nullptr, false, &twoThree, nullptr, nullptr);
         },
         "set{veid=101,ve{hostname=h,address{ip=10.0.0.1},ip=10.0.0.1,address{ip=10.0.0.2},"
         "ip=10.0.0.2},ip_del{ip=10.0.0.3},ip_add{ip=10.0.0.1}}"},
        {"set: no old configuration",
         [&](KRAVEActionAgent& a) {
             // With no old configuration, an empty ip_del is sent, which clears every address, and
             // ip_add lists every new address. force and set_mode come before ve.
             return a.set(101, *twoThree, nullptr, true, nullptr, nullptr, "restart");
         },
         "set{veid=101,force,set_mode=restart,ve{address{ip=10.0.0.2},ip=10.0.0.2,"
         "address{ip=10.0.0.3},ip=10.0.0.3},ip_del,ip_add{ip=10.0.0.2,ip=10.0.0.3}}"},
        {"set: nothing to add",
         [&](KRAVEActionAgent& a) {
             // An empty new configuration with no old one sends neither ip_del nor ip_add, only an
             // empty ve element.
             return a.set(101, *none, nullptr, false, nullptr, nullptr, nullptr);
         },
         "set{veid=101,ve}"},
        {"set: same addresses",
         [&](KRAVEActionAgent& a) {
             // The old list holds the same addresses in another order. The comparison ignores
             // order, so no ip_del or ip_add is sent.
             return a.set(101, *oneTwo, nullptr, false, &twoOne, nullptr, nullptr);
         },
         "set{veid=101,ve{hostname=h,address{ip=10.0.0.1},ip=10.0.0.1,address{ip=10.0.0.2},"
         "ip=10.0.0.2}}"},
        {"set: password off a Linux node",
         [&](KRAVEActionAgent& a) {
             // The fixture node serves no platform, so userpasswd carries no user element.
             return a.set(101, *none, "pw", false, nullptr, nullptr, nullptr);
         },
         "set{veid=101,ve,userpasswd{password}}"},
        {"user password",
         [](KRAVEActionAgent& a) { return a.set(101, std::string("joe"), std::string("pw")); },
         "set{veid=101,userpasswd{user=joe,password}}"},
        {"user password without user",
         [](KRAVEActionAgent& a) { return a.set(101, std::string(), std::string("pw")); },
         "set{veid=101,userpasswd{password}}"},
        {"apply_config without sets",
         [](KRAVEActionAgent& a) { return a.set(101, std::string("basic"), nullptr, {}, {}); },
         "set{veid=101,apply_config{name=basic}}"},
        {"apply_config with sets",
         [](KRAVEActionAgent& a) {
             // The parameters go out sorted (a before b), and any parameter or category adds
             // config_customized=1.
             return a.set(101, std::string("basic"), "restart", {"b", "a"}, {"net"});
         },
         "set{veid=101,set_mode=restart,apply_config{name=basic,parameter=a,parameter=b,"
         "category=net,config_customized=1}}"},
        {"address sets: empty add with force, empty del",
         [&](KRAVEActionAgent& a) { return a.set(101, &empty, &empty, true, nullptr); },
         "set{veid=101,ip_del}"},
        {"address sets: add with force, no del",
         [&](KRAVEActionAgent& a) { return a.set(101, &two, nullptr, true, nullptr); },
         "set{veid=101,ip_add{ip=10.0.0.8,ip=10.0.0.9},force}"},
    };
    // SCOPED_TRACE names the failing row; every sent tree is wrapped in data{vem{...}}.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call(vem));
        EXPECT_EQ("data{vem{" + row.sent + "}}", lastSent().data);
    }
}

TEST_F(VEActionClient, PasswordNamesRootOnALinuxNode)
{
    voctest::Ref<KRAVOCLocal> linux =
        vocabulary(voctest::parameter("platform", "<data>Linux</data>"));
    // The vocabulary must be served before the call, so the agent sees the Linux platform and
    // names root as the user.
    node->serve(linux.get());
    Addresses none({});
    ASSERT_EQ(0, vem.set(101, *none, "pw", false, nullptr, nullptr, nullptr));
    // Whether the value shows depends on the link's form; the layout does not.
    std::string expected = "data{vem{set{veid=101,ve,userpasswd{user=root,password";
    // Only the prefix up to the password element is compared.
    EXPECT_EQ(expected, lastSent().data.substr(0, expected.size()));
}

TEST_F(VEActionClient, IdentifierReplies)
{
    // The reply names two ids; the test expects the first, 105, in id.
    answer("create", "data{vem{veid=105,veid=106}}");
    int id = 0;
    // A null template version omits the version element, so the request is base_set{name=gentoo}.
    EXPECT_EQ(0, vem.create(&id, false, KRATemplate("gentoo", nullptr), false, nullptr, nullptr));
    EXPECT_EQ("data{vem{create{base_set{name=gentoo}}}}", lastSent().data);
    EXPECT_EQ(105, id);

    answer("clone", "data{vem{veid=200,veid=201,veid=202}}");
    IDRangeArray ids;
    ids.insert(7);
    // With an automatic count of 3, the request carries automatic=3 and no ve_list, even though
    // ids already holds 7.
    EXPECT_EQ(0, vem.clone(101, &ids, 3, nullptr, nullptr, false));
    EXPECT_EQ("data{vem{clone{src_veid=101,automatic=3}}}", lastSent().data);
    // The replied ids 200..202 are added to ids and 7 is kept. 203, which the reply never named,
    // stays absent.
    for (unsigned kept : {7u, 200u, 201u, 202u})
        EXPECT_TRUE(ids.contain(kept)) << kept;
    EXPECT_FALSE(ids.contain(203u));

    struct Row {
        const char* name;
        std::string reply;
    } broken[] = {{"no veid", "data{vem{ok}}"}, {"veid not a number", "data{vem{veid=1x}}"}};
    // Both broken replies make move fail with -1 and leave id at 9. false asks for automatic, so
    // no new_veid is sent.
    for (const Row& row : broken) {
        SCOPED_TRACE(row.name);
        answer("move", row.reply);
        id = 9;
        EXPECT_EQ(-1, vem.move(101, &id, false, nullptr, nullptr));
        EXPECT_EQ("data{vem{move{old_veid=101,automatic}}}", lastSent().data);
        EXPECT_EQ(9, id);
    }

    // The error element of a reply becomes -1, and getLastError() returns its code and message.
    answer("start", "data{error{code=5,message=no such VE}}");
    EXPECT_EQ(-1, vem.start(101));
    EXPECT_EQ(5, vem.getLastError().code);
    EXPECT_EQ("no such VE", vem.getLastError().message);
}

TEST_F(VEActionClient, SetReplies)
{
    Addresses none({});
    // ips already holds 1.1.1.1. Reply addresses are appended after it.
    KRAOffsetArray<KRAIPAddress> ips;
    ips.push_back(KRAIPAddress("1.1.1.1", nullptr));
    answer("set",
           "data{vem{ve{config{address{ip=10.0.0.1,netmask=255.0.0.0},address{netmask=x}}}}}");
    EXPECT_EQ(0, vem.set(101, *none, nullptr, false, nullptr, &ips, nullptr));
    ASSERT_EQ(2u, ips.size());
    auto it = ips.begin();
    ++it;
    EXPECT_STREQ("10.0.0.1", it->ip);
    EXPECT_STREQ("255.0.0.0", it->netmask);

    answer("set", "data{vem{ve{config}}}");
    // A reply config without addresses fails with -1 and leaves ips at its earlier size.
    EXPECT_EQ(-1, vem.set(101, *none, nullptr, false, nullptr, &ips, nullptr));
    EXPECT_EQ(2u, ips.size());

    std::multiset<std::string> add{"10.0.0.5"};
    std::multiset<std::string> result{"kept"};
    answer("set", "data{vem{ve{config{ip=10.0.0.5,ip=10.0.0.6}}}}");
    EXPECT_EQ(0, vem.set(101, &add, nullptr, false, &result));
    EXPECT_EQ((std::multiset<std::string>{"10.0.0.5", "10.0.0.6", "kept"}), result);
    answer("set", "data{vem{ve{config}}}");
    EXPECT_EQ(-1, vem.set(101, &add, nullptr, false, &result));
}

// A null target must be refused with -6, both on the direct call and through an async handler,
// before anything is sent.
TEST_F(VEActionClient, NullTargetsSendNothing)
{
    IDRangeArray ids;
    std::vector<std::function<int()>> calls = {
        [&] {
            return vem.create(nullptr, false, KRATemplate("c", nullptr), false, nullptr, nullptr);
        },
        [&] { return vem.move(101, nullptr, true, nullptr, nullptr); },
        [&] { return vem.clone(101, nullptr, 0, nullptr, nullptr, false); },
    };
    for (auto& call : calls) {
        EXPECT_EQ(-6, call());
        // A fresh handler per call makes joined() show only that call's start, error and finish.
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        vem.async(handler.get(), nullptr);
        EXPECT_EQ(-6, call());
        EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    }
    Addresses none({});
    // createVPS with a null target is refused with -6 as well.
    EXPECT_EQ(-6, vem.createVPS(nullptr, false, *none, nullptr, nullptr, nullptr, false, false));
    // A count of zero shows that every refusal happened before a packet was built.
    EXPECT_EQ(0u, sentCount());
}

namespace {

// A cache writer on the fixture's node, served as its current writer.
struct NodeCache {
    // The writer is initialised with VE 101 in its list, then served by the node, so a successful
    // set can update VE 101's entry.
    explicit NodeCache(ConfigNode* served) : node(served), writer(new KRAVECacheWriteAgent(served))
    {
        EXPECT_EQ(0, writer->init());
        IDRangeArray ids;
        ids.insert(101);
        EXPECT_EQ(0, writer->setIDList(ids));
        node->serveWriter(writer);
    }
    ~NodeCache()
    {
        // The node stops serving the writer before it is stopped and destroyed, so the node holds
        // no pointer to a destroyed writer.
        node->serveWriter(nullptr);
        writer->stop();
        writer->destroy();
    }
    // The cached host name of the VE, "" when it has none.
    std::string hostname(int veid)
    {
        // unique_ptr deletes the returned list when the call ends.
        std::unique_ptr<KRAVECoreList> cores(writer->getVECoreList());
        if (!cores)
            return "<no list>";
        auto found = cores->find(veid);
        if (found == cores->end() || found->second == nullptr)
            return "<no VE>";
        const char* hostname = found->second->getHostname();
        return hostname ? hostname : "";
    }

    ConfigNode* node;
    KRAVECacheWriteAgent* writer;
};

} // namespace

TEST_F(VEActionClient, ConfigurationSetReachesTheNodeCache)
{
    NodeCache cache(node.get());
    EXPECT_EQ("", cache.hostname(101));
    Addresses sent({"10.0.0.1"}, "ve101.example");
    // A refused set leaves the cached host name empty. Only the later "ok" reply fills it in.
    answer("set", "data{error{code=5,message=refused}}");
    EXPECT_EQ(-1, vem.set(101, *sent, nullptr, false, nullptr, nullptr, nullptr));
    EXPECT_EQ("", cache.hostname(101));
    answer("set", "data{vem{ok}}");
    EXPECT_EQ(0, vem.set(101, *sent, nullptr, false, nullptr, nullptr, nullptr));
    EXPECT_EQ("ve101.example", cache.hostname(101));
}

TEST_F(VEActionClient, AsyncSetOutlivesTheCallersNode)
{
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    KRAOffsetArray<KRAIPAddress> ips;
    // The reply is held back by after(200), so the proxy and the caller's node are both gone
    // before it arrives.
    node->script().set("vem", "set",
                       DirectorAnswer::reply("data{vem{ve{config{ip=10.0.0.7}}}}").after(200));
    {
        Addresses sent({"10.0.0.7"}, "h");
        // The proxy lives only inside this block, while handler and ips outlive it.
        KRAVEActionAgent proxy(node.get());
        proxy.async(handler.get(), nullptr);
        ASSERT_EQ(0, proxy.set(101, *sent, nullptr, false, nullptr, &ips, nullptr));
    }
    node.reset(); // the caller's last reference; the request keeps its own
    // eventually polls until the handler has seen the ok reply delivered after the proxy was
    // destroyed.
    EXPECT_TRUE(eventually([&] { return handler->joined() == "start ok finish"; }));
    ASSERT_EQ(1u, ips.size());
    // The reply's address reached the caller's ips even though the agent that sent the request no
    // longer exists.
    EXPECT_STREQ("10.0.0.7", ips.begin()->ip);
}

TEST(VEConfigSerializers, UnderAnElementAndDirectly)
{
    Record r;
    r.config.setHostname("h");
    r.config.nameservers.push_back(KRAVMString("10.0.0.53"));
    Message m = message("data");
    KRAMessageIteratorPtr cursor = cursorAt(m.get(), "data");
    // With an element id, the configuration is written inside a new config element. With 0 it is
    // written straight into the cursor's element, so it appears twice.
    ASSERT_EQ(0, KRAVEActionAgent::serializeVEConfig(r.config, cursor.get(), idOf("config")));
    ASSERT_EQ(0, KRAVEActionAgent::serializeVEConfig(r.config, cursor.get(), 0));
    EXPECT_EQ("data{config{hostname=h,nameserver=10.0.0.53},hostname=h,nameserver=10.0.0.53}",
              TreeBuilder::render(cursor.get()));

    Record back;
    // Reading under the config id takes the first config child and leaves the cursor back on data.
    ASSERT_EQ(0, KRAVEActionAgent::deserializeVEConfig(cursor.get(), &back.config, idOf("config")));
    EXPECT_EQ(cursor->curName(), "data");
    // Lists are replaced: those absent come back emptied.
    EXPECT_EQ(written(back.config, "", nullptr, false),
              "ve{hostname=h,nameserver=10.0.0.53,search_domain,interface,offline_service,"
              "iptables,address,krcache,nbh_hostname,nbh_service}");
    Record untouched;
    // No ve child exists under data, so the read fails with -1 and marks nothing modified.
    EXPECT_EQ(-1,
              KRAVEActionAgent::deserializeVEConfig(cursor.get(), &untouched.config, idOf("ve")));
    EXPECT_FALSE(untouched.config.isModified());
}
// Both set forms that carry a password are checked: the first makes the form with no user, the
// second the form with a user.
TEST(VEActionPassword, TravelsOnlyEncoded)
{
    Addresses none({});
    std::vector<std::function<int(KRAVEActionAgent&)>> calls = {
        [&](KRAVEActionAgent& a) {
            return a.set(101, *none, "s3cret pass", false, nullptr, nullptr, nullptr);
        },
        [](KRAVEActionAgent& a) { return a.set(101, std::string("joe"), "s3cret pass"); },
    };
    for (auto& call : calls) {
        auto state = std::make_shared<CaptureState>();
        // The agent has no node and sends only through the capture connection; connect returns the
        // agent so async can be chained.
        KRAVEActionAgent vem(nullptr);
        Ref<RecordingHandler> handler(new RecordingHandler);
        handler->copy();
        vem.connect(new CaptureConnection(state))->async(handler.get(), nullptr);
        ASSERT_EQ(0, call(vem));
        ASSERT_EQ(1u, state->size());
        KRAMessage* sent = state->packets[0].message;
        KRAMessageIteratorPtr login(sent->newIterator());
        ASSERT_EQ(0, login->seek("data/vem/set/userpasswd"));
        std::string decoded;
        // The password is read back by base64 decoding the password element.
        EXPECT_EQ(0, login->getValueBase64(&decoded, idOf("password")));
        EXPECT_EQ("s3cret pass", decoded);
        // toText returns a buffer released with free(), so it is copied into a string first.
        char* text = sent->toText(nullptr, false, std::string());
        ASSERT_NE(nullptr, text);
        std::string xml(text);
        free(text);
        // The text form must not contain the plain password anywhere.
        EXPECT_EQ(std::string::npos, xml.find("s3cret")) << xml;
        // Replying "ok" completes the request, so the handler sees start, ok and finish.
        replyTo(*state, 0, "data{vem{ok}}");
        EXPECT_EQ("start ok finish", handler->joined());
    }
}
