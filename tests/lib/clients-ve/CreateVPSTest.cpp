// VE creation in one request: the conversation with a scripted director
// (node initialisation, the address check on the master node, create, set,
// start, templates or packages, the destroy after a failed set), the events
// the caller's handler hears, the values written back to the caller, and
// the handler going exactly once.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"
#include "lib/clients-ve/StepTestSupport.h"
#include "lib/clients-ve/VEConfigTestSupport.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-ve/ConvertPackages.h"
#include "lib/clients-ve/KRACreateVPSHandlerAgent.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRATmpRequestContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kralibtest;
using namespace veconfigtest;

namespace {

// Agent configurations of node n1, one naming master m1 and one without a master; the address
// check runs only when a master is named.
const char kWithMaster[] = "data{global{configuration{id=n1,master{id=m1}}}}";
const char kWithoutMaster[] = "data{global{configuration{id=n1}}}";

// The VE being created: its configuration and what createVPS is given.
struct Creation {
    // The configuration given to createVPS. Its isLast() tells when every other holder has let it
    // go.
    Record record;
    // Written back by the creation: it receives the veid from create's answer, or keeps the
    // caller's value when useId is set.
    int veid = 0;
    bool useId = false;
    bool force = false;
    bool startVE = false;
    // Not owned: it points at the caller's buffer, or is null.
    const char* password = nullptr;
    // Written back: true once create succeeded, false again after a destroy.
    bool created = false;
    // Filled from the addresses that the set step's answer reports.
    KRAOffsetArray<KRAIPAddress> ips;

    // Appends each text as an address with no second field, valid or not, and returns *this so
    // calls can be chained.
    Creation& addresses(std::initializer_list<const char*> list)
    {
        for (const char* ip : list)
            record.config.ipAddresses.push_back(KRAIPAddress(ip, nullptr));
        return *this;
    }
    // A null os sets no OS template, which leaves the first listed template to decide.
    Creation& templates(const char* os, std::initializer_list<KRATemplate> apps)
    {
        if (os)
            record.config.setOSTemplate(KRATemplate(os, nullptr));
        for (const KRATemplate& app : apps)
            record.config.templates.push_back(app);
        return *this;
    }
};

// A director that answers every step of a creation with success.
void scriptSuccess(DirectorScript& script)
{
    // The answer to the node initialisation: a configuration that names a master.
    script.set("", "get_configuration", DirectorAnswer::reply(kWithMaster));
    script.set("resourcer", "allocate", ClientAnswers::allocatedPool("ip=10.0.0.1"));
    // create answers veid 205, which the caller's veid then receives.
    script.set("vem", "create", DirectorAnswer::reply("data{vem{veid=205}}"));
    script.set("vem", "set", DirectorAnswer::reply("data{vem{ok}}"));
    script.set("vem", "start", DirectorAnswer::reply("data{vem{ok}}"));
    script.set("vem", "destroy", DirectorAnswer::reply("data{vem{ok}}"));
    script.set("tem", "add", ContentAnswers::ok("tem"));
    script.set("pkgm", "install", ContentAnswers::ok("pkgm"));
}

// Stores the agent configuration on node, which marks it initialised.
void configure(TestHWNode& node, const char* tree)
{
    Ref<KRAConfiguration> conf(new KRAConfiguration(TreeBuilder::packet(tree)));
    // Storing the configuration in advance is why rows on a configured node skip
    // get_configuration.
    EXPECT_EQ(2, node.setKRAConfiguration(conf.get(), 1));
}

// started is createVPS's return value, events is what the handler heard, and sent is the node's
// conversation.
struct Outcome {
    int started = 0;
    std::string events;
    std::vector<std::string> sent;
};

// Runs createVPS for creation on node, waits for the caller's finish and
// for the handler to have dropped its handle on the configuration.
Outcome create(TestHWNode& node, Creation& creation)
{
    Outcome outcome;
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    {
        // The agent is destroyed at the end of this scope, before the wait; the creation goes on
        // in its handler.
        KRAVEActionAgent vem(&node);
        vem.async(handler.get(), nullptr);
        outcome.started =
            vem.createVPS(&creation.veid, creation.useId, creation.record.config, creation.password,
                          &creation.ips, &creation.created, creation.force, creation.startVE);
    }
    // createVPS returns before the steps have run, so the test polls until finish has been heard.
    EXPECT_TRUE(eventually([&] { return contains(handler->joined(), "finish"); }));
    // The handler's configuration handle goes with the handler.
    EXPECT_TRUE(eventually([&] { return creation.record.config.isLast(); }));
    outcome.events = handler->joined();
    outcome.sent = conversation(node);
    return outcome;
}

// A creation whose VE action steps go to a capturing connection, so the
// test reads the packets themselves and answers them.
class CapturedCreation : public KRACreateVPSHandlerAgent {
public:
    // The handler agent with one change: each VE action it asks for is bound to a capturing
    // connection on m_state, so the test answers every step by hand.
    CapturedCreation(KRATmpRequestContext* options, KRANodeGeneric* node,
                     const KRACreateVPSParametersBase& parameters,
                     std::shared_ptr<CaptureState> state)
        : KRACreateVPSHandlerAgent(options, node, parameters), m_state(state)
    {}
    KRAVEAction* getKRAVEAction(KRANodeGeneric* node) override
    {
        KRAVEActionAgent* vem = new KRAVEActionAgent(node);
        vem->connect(new CaptureConnection(m_state));
        return vem;
    }

private:
    std::shared_ptr<CaptureState> m_state;
};

// The address check goes to resourcer on the master host.
const char kAllocate[] = "allocate@resourcer dst{host=master}";

} // namespace

TEST(CreateVPSTest, Conversations)
{
    struct Row {
        const char* name;
        std::function<void(Creation&)> prepare;
        std::function<void(TestHWNode&)> node;
        Sent sent;
        std::string events;
        int veid;
        bool created;
    } rows[] = {
        {"no addresses: create and set only", [](Creation&) {}, [](TestHWNode&) {},
         Sent{"create@vem", "set@vem"},
         "start progress:create VE progress:set VE parameters ok finish", 205, true},
        {"no addresses, started on request", [](Creation& c) { c.startVE = true; },
         [](TestHWNode&) {}, Sent{"create@vem", "set@vem", "start@vem"},
         "start progress:create VE progress:set VE parameters progress:start VE ok finish", 205,
         true},
        {"templates by the template manager",
         [](Creation& c) {
             // With the OS template "base" the templates go to the template manager (add@tem);
             // with ".base" they go to the package manager as packages.
             c.templates("base", {KRATemplate(".a", nullptr), KRATemplate("b", "2")});
         },
         [](TestHWNode&) {}, Sent{"create@vem", "set@vem", "start@vem", "add@tem"},
         "start progress:create VE progress:set VE parameters progress:start VE "
         "progress:install application templates ok finish",
         205, true},
        {"templates as packages",
         [](Creation& c) { c.templates(".base", {KRATemplate("a", "1.0")}); }, [](TestHWNode&) {},
         Sent{"create@vem", "set@vem", "start@vem", "install@pkgm"},
         "start progress:create VE progress:set VE parameters progress:start VE "
         "progress:install application templates ok finish",
         205, true},
        {"no OS template: the first template decides",
         [](Creation& c) {
             // Without an OS template the first template, ".a", decides, and here that means
             // packages.
             c.templates(nullptr, {KRATemplate(".a", nullptr), KRATemplate("b", nullptr)});
         },
         [](TestHWNode&) {}, Sent{"create@vem", "set@vem", "start@vem", "install@pkgm"},
         "start progress:create VE progress:set VE parameters progress:start VE "
         "progress:install application templates ok finish",
         205, true},
        {"addresses: the node is initialised and the master checks them",
         [](Creation& c) {
             // The list includes a text that is not an address, and the check still runs and the
             // creation goes ahead.
             c.addresses({"10.0.0.1", "not an address"});
         },
         [](TestHWNode&) {}, Sent{"get_configuration@", kAllocate, "create@vem", "set@vem"},
         "start progress:KRAgent config progress:init node progress:check IP "
         "progress:create VE progress:set VE parameters ok finish",
         205, true},
        {"addresses on an initialised node", [](Creation& c) { c.addresses({"10.0.0.1"}); },
         [](TestHWNode& n) { configure(n, kWithMaster); }, Sent{kAllocate, "create@vem", "set@vem"},
         "start progress:check IP progress:create VE progress:set VE parameters ok finish", 205,
         true},
        {"addresses without a master: nothing to check",
         [](Creation& c) { c.addresses({"10.0.0.1"}); },
         [](TestHWNode& n) { configure(n, kWithoutMaster); }, Sent{"create@vem", "set@vem"},
         "start progress:create VE progress:set VE parameters ok finish", 205, true},
        {"force: no initialisation and no check",
         [](Creation& c) {
             c.addresses({"10.0.0.1"});
             c.force = true;
         },
         [](TestHWNode&) {}, Sent{"create@vem", "set@vem"},
         "start progress:create VE progress:set VE parameters ok finish", 205, true},
        {"the caller's identifier",
         [](Creation& c) {
             c.veid = 300;
             c.useId = true;
             c.startVE = true;
         },
         [](TestHWNode& n) {
             // create answers without a veid, so the caller's 300 stays.
             n.script().set("vem", "create", DirectorAnswer::reply("data{vem{ok}}"));
         },
         Sent{"create@vem", "set@vem", "start@vem"},
         "start progress:create VE progress:set VE parameters progress:start VE ok finish", 300,
         true},
        {"failed set: the VE is destroyed, the set's error reported", [](Creation&) {},
         [](TestHWNode& n) {
             // After set fails, the VE is destroyed; veid stays 205 and created becomes false.
             n.script().set("vem", "set", DirectorAnswer::error(7, "bad config"));
         },
         Sent{"create@vem", "set@vem", "destroy@vem"},
         "start progress:create VE progress:destroy VE error:7:bad config finish", 205, false},
        {"failed set and failed destroy: the destroy's error reported",
         [](Creation& c) { c.startVE = true; },
         [](TestHWNode& n) {
             // When destroy fails as well, the start step is never sent, even though startVE was
             // asked for.
             n.script().set("vem", "set", DirectorAnswer::error(7, "bad config"));
             n.script().set("vem", "destroy", DirectorAnswer::error(9, "busy"));
         },
         Sent{"create@vem", "set@vem", "destroy@vem"},
         "start progress:create VE error:9:busy finish", 205, false},
        {"master unreachable during create, routed", [](Creation&) {},
         [](TestHWNode& n) { n.script().set("vem", "create", DirectorAnswer::error(312, "x")); },
         Sent{"create@vem dst{host=n1}"}, "start error:1024:Can't connect to master node finish", 0,
         false},
        {"the allocator refuses an address", [](Creation& c) { c.addresses({"10.0.0.1"}); },
         [](TestHWNode& n) {
             configure(n, kWithMaster);
             // The allocator's code 5 is reported as 1023 with its message, and nothing is
             // created.
             n.script().set("resourcer", "allocate", DirectorAnswer::error(5, "address in use"));
         },
         Sent{kAllocate}, "start error:1023:address in use finish", 0, false},
        {"the allocator's link is lost", [](Creation& c) { c.addresses({"10.0.0.1"}); },
         [](TestHWNode& n) {
             configure(n, kWithMaster);
             n.script().set("resourcer", "allocate", DirectorAnswer::close());
         },
         Sent{kAllocate}, "start error:1024:Connection to kragent was closed finish", 0, false},
        {"a failed start leaves the VE", [](Creation& c) { c.startVE = true; },
         [](TestHWNode& n) { n.script().set("vem", "start", DirectorAnswer::error(8, "no")); },
         Sent{"create@vem", "set@vem", "start@vem"},
         "start progress:create VE progress:set VE parameters error:8:no finish", 205, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A routed node (one with an id) hears an unreachable master as an
        // error; unrouted requests take it for a lost link.
        bool routed = std::string(row.name).find("routed") != std::string::npos;
        Ref<TestHWNode> node(new TestHWNode(routed ? "n1" : ""));
        // Every step is scripted to succeed first, and then the row overrides the steps it needs.
        scriptSuccess(node->script());
        row.node(*node);
        Creation creation;
        row.prepare(creation);
        Outcome outcome = create(*node, creation);
        // createVPS returns 0 in every row; errors reach the caller only through the handler.
        EXPECT_EQ(0, outcome.started);
        EXPECT_EQ(row.sent, outcome.sent);
        EXPECT_EQ(row.events, outcome.events);
        EXPECT_EQ(row.veid, creation.veid);
        EXPECT_EQ(row.created, creation.created);
    }
    // Every recording handler has been released.
    EXPECT_EQ(0, liveRecorders());
}

TEST(CreateVPSTest, WhatTheStepsCarry)
{
    Ref<ConfigNode> node(new ConfigNode);
    scriptSuccess(node->script());
    node->script().set("vem", "set",
                       DirectorAnswer::reply("data{vem{ve{config{address{ip=10.0.0.9,"
                                             "netmask=255.255.255.0}}}}}"));
    Creation creation;
    creation.addresses({"10.0.0.1", "0.0.0.0"}).templates(".base", {KRATemplate("a", "1.0")});
    // Both $VEID and ${VEID} are replaced by the new veid, giving web205.205.example.
    creation.record.config.setHostname("web$VEID.${VEID}.example");
    creation.force = true;
    char password[] = "s3cret";
    creation.password = password;
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    {
        KRAVEActionAgent vem(node.get());
        vem.async(handler.get(), nullptr);
        // useId and startVE are false, so the veid comes from create and no start step is asked
        // for.
        EXPECT_EQ(0, vem.createVPS(&creation.veid, false, creation.record.config, password,
                                   &creation.ips, &creation.created, true, false));
    }
    // The caller may reuse its buffer at once.
    memset(password, 'x', sizeof(password) - 1);
    EXPECT_TRUE(eventually([&] { return contains(handler->joined(), "finish"); }));
    EXPECT_TRUE(contains(handler->joined(), " ok finish"));

    std::string created = sentData(*node, "create");
    // create carries the force flag and the OS template's name.
    EXPECT_TRUE(contains(created, "force")) << created;
    EXPECT_TRUE(contains(created, "name=.base")) << created;
    std::string set = sentData(*node, "set");
    EXPECT_TRUE(contains(set, "veid=205")) << set;
    EXPECT_TRUE(contains(set, "force")) << set;
    EXPECT_TRUE(contains(set, "hostname=web205.205.example")) << set;
    // Against an empty previous configuration every address is one to add.
    EXPECT_TRUE(contains(set, "},ip_add{ip=0.0.0.0,ip=10.0.0.1},userpasswd{password}")) << set;
    EXPECT_FALSE(contains(set, "ip_del")) << set;
    std::string install = sentData(*node, "install");
    EXPECT_TRUE(contains(install, "veid=205")) << install;
    EXPECT_TRUE(contains(install, "name=a")) << install;
    // Only the package name is sent; its version 1.0 is dropped.
    EXPECT_FALSE(contains(install, "1.0")) << install;
    // The addresses the set reported reach the caller's list.
    ASSERT_EQ(1u, creation.ips.size());
    EXPECT_STREQ("10.0.0.9", creation.ips.begin()->ip);
    EXPECT_TRUE(eventually([&] { return creation.record.config.isLast(); }));
}

TEST(CreateVPSTest, AddressCheckAndTemplateManagerPackets)
{
    Ref<ConfigNode> node(new ConfigNode);
    scriptSuccess(node->script());
    configure(*node, kWithMaster);
    // The answer grants the fixed address and one for the free entry.
    node->script().set("resourcer", "allocate",
                       ClientAnswers::allocatedPool("ip=10.0.0.1,ip=10.0.0.2"));
    Creation creation;
    creation.addresses({"10.0.0.1", "0.0.0.0", "bad"})
        .templates("base", {KRATemplate(".a", nullptr), KRATemplate("b", "2")});
    Outcome outcome = create(*node, creation);
    EXPECT_TRUE(contains(outcome.events, " ok finish")) << outcome.events;
    std::string allocate = sentData(*node, "allocate");
    // veid 0, test only; 0.0.0.0 converts but is not a fixed address.
    EXPECT_TRUE(contains(allocate, "veid=0")) << allocate;
    EXPECT_TRUE(contains(allocate, "test")) << allocate;
    EXPECT_TRUE(contains(allocate, "ip=10.0.0.1")) << allocate;
    std::string add = sentData(*node, "add");
    EXPECT_TRUE(contains(add, "veid=205")) << add;
    EXPECT_TRUE(contains(add, "name=.a")) << add;
    // The template manager's add carries both application templates by name.
    EXPECT_TRUE(contains(add, "name=b")) << add;
}

TEST(CreateVPSTest, RefusedWithoutHandlerOrIdentifier)
{
    Ref<ConfigNode> node(new ConfigNode);
    Creation creation;
    KRAVEActionAgent vem(node.get());
    // Without a handler the call is refused even though it has a veid.
    EXPECT_EQ(-6, vem.createVPS(&creation.veid, false, creation.record.config, nullptr, nullptr,
                                nullptr, false, false));
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    vem.async(handler.get(), nullptr);
    // With a handler but a null veid it is refused too, and the handler hears start, error and
    // finish.
    EXPECT_EQ(-6, vem.createVPS(nullptr, false, creation.record.config, nullptr, nullptr, nullptr,
                                false, false));
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    EXPECT_EQ(0u, sentCountTo(*node));
}

TEST(CreateVPSTest, ConvertPackagesCarriesNamesOnly)
{
    vptr_vector<DRAPackage> packages;
    ConvertPackages convert;
    // The name is kept and the version dropped.
    convert(packages, KRATemplate("a", "1.0"));
    // Null names and empty names add no package, so one package remains.
    convert(packages, KRATemplate(nullptr, "2"));
    convert(packages, KRATemplate("", nullptr));
    ASSERT_EQ(1u, packages.size());
    EXPECT_EQ("a", packages[0]->name);
    // Every converted package gets the type "krtemplate".
    EXPECT_EQ("krtemplate", packages[0]->type);
}

TEST(CreateVPSTest, StepNames)
{
    std::string names;
    // The table is indexed by step bits: 1, 2, 4, 8, 16, 32 and 1024.
    for (int step : {1, 2, 4, 8, 16, 32, 1024})
        names += std::string(CreateVPSState[step]) + "|";
    EXPECT_EQ("init node|check IP|create VE|set VE parameters|start VE|"
              "install application templates|destroy VE|",
              names);
}

// The handler keeps a copy of the password: the caller's buffer may change
// as soon as createVPS returned, and the set step still sends the original.
TEST(CreateVPSTest, PasswordIsTheHandlersOwnCopy)
{
    auto state = std::make_shared<CaptureState>();
    Ref<TestHWNode> node(new TestHWNode(""));
    Creation creation;
    char password[] = "s3cret";
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    KRAVEActionAgent vem(node.get());
    vem.async(handler.get(), nullptr);
    // Takes the request options that async set up, so they can be handed to the handler built
    // below.
    std::unique_ptr<KRATmpRequestContext> options(vem.removeTmpRequestContext());
    // veid, password and created point at the test's own storage.
    KRACreateVPSParametersBase parameters(creation.record.config);
    parameters.veid = &creation.veid;
    parameters.password = password;
    parameters.created = &creation.created;
    CapturedCreation* run = new CapturedCreation(options.get(), node.get(), parameters, state);
    // options is deleted right after the handler is built, and the run's later steps go on without
    // it.
    options.reset();
    // Starting sends only the create step.
    EXPECT_EQ(0, run->start());
    // The caller's buffer is overwritten before the set step has even been built.
    memset(password, 'x', sizeof(password) - 1);
    ASSERT_EQ(1u, state->size());
    // Answering create with veid 205 produces the set packet.
    replyTo(*state, 0, "data{vem{veid=205}}");
    ASSERT_EQ(2u, state->size());
    KRAMessageIteratorPtr login(state->packets[1].message->newIterator());
    ASSERT_EQ(0, login->seek("data/vem/set/userpasswd"));
    std::string decoded;
    // The password is read as Base64 bytes under data/vem/set/userpasswd, and it is still the
    // original text.
    EXPECT_EQ(0, login->getValueBase64(&decoded, idOf("password")));
    EXPECT_EQ("s3cret", decoded);
    // created is already true once create has been answered, before the set's reply.
    EXPECT_TRUE(creation.created);
    replyTo(*state, 1, "data{vem{ok}}");
    // No start was asked for, so the set's ok ends the run.
    EXPECT_EQ("start progress:create VE progress:set VE parameters ok finish", handler->joined());
    EXPECT_TRUE(eventually([&] { return creation.record.config.isLast(); }));
}
