// Migration of VEs and templates: the six steps against a scripted director
// (connect, the destination's keys read through the connection, set on the
// source, prepare relayed, close, migrate on the source), the refusal of a
// version 4 source, the layouts of the two hwm commands, a failed step
// closing the connection, and every handler going exactly once.
#include "lib/RequestTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"
#include "lib/clients-ve/StepTestSupport.h"
#include "lib/clients-ve/VEConfigTestSupport.h"

#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRAMigrateTmplHandler.h"
#include "lib/clients-ve/KRAMigrateVEHandler.h"
#include "lib/request/KRALocalNode.h"
#include "lib/request/KRATmpRequestContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace kralibtest;
using namespace veconfigtest;

namespace {

// Shared by every test: each Counted constructor raises it and each destructor lowers it, and
// migrate() waits for it to fall back to zero, so a handler that is never destroyed makes that
// wait fail.
std::atomic<int> liveHandlers{0};

// A migration handler of either form that counts the live ones.
template <class Base>
class Counted : public Base {
public:
    // Passes every argument through to Base unchanged, so one wrapper serves the constructor of
    // either handler form.
    template <class... Args>
    explicit Counted(Args&&... args) : Base(std::forward<Args>(args)...)
    {
        ++liveHandlers;
    }
    // The test creates the handler with new and never deletes it, so this decrement only happens
    // when the handler's own lifecycle releases it.
    ~Counted() override { --liveHandlers; }
};

// The connection id the scripted connect returns. Steps sent through the connection are addressed
// to it, and the close carries it as id=node2.1.
const char kKey[] = "node2.1";
// Suffix the recorded conversation shows on steps relayed through the connection; allSteps()
// appends it to kKey.
const char kRelayed[] = " dst{target=hwm}";

// Answers for every step: the connection key, the destination's keys.
void scriptMigration(DirectorScript& script)
{
    // Answers are keyed by target and command; the empty target is the one that connect and close
    // go to, as the "connect@" and "close@" entries show.
    script.set("", "connect", DirectorAnswer::reply(std::string("data{system{id=") + kKey + "}}"));
    script.set("", "close", DirectorAnswer::reply("data{system{ok}}"));
    script.set(kKey, "get_ssh_key", DirectorAnswer::reply("data{hwm{ssh_key=K1,ssh_key2=K2}}"));
    script.set("hwm", "set_ssh_key", DirectorAnswer::reply("data{hwm{ok}}"));
    script.set(kKey, "prepare_migration", DirectorAnswer::reply("data{hwm{ok}}"));
    script.set("hwm", "migrate", DirectorAnswer::reply("data{hwm{ok}}"));
}

// The expected conversation in order, each entry command@target; the two relayed steps go to the
// connection key rather than to "hwm".
Sent allSteps()
{
    return Sent{"connect@",        "get_ssh_key@" + std::string(kKey) + kRelayed,
                "set_ssh_key@hwm", "prepare_migration@" + std::string(kKey) + kRelayed,
                "close@",          "migrate@hwm"};
}

// Progress events of a full run in step order; a complete run adds " ok finish".
const char kAllProgress[] = "start progress:connect progress:get SSH keys progress:set SSH keys "
                            "progress:prepare migration progress:close connection progress:migrate";

// Defaults give two source-to-destination VE pairs. A remove of -1 and an empty type leave remove=
// and type= out of the migrate layout, as InterfaceOperations checks.
struct Migration {
    std::vector<std::pair<int, int>> ves{{101, 201}, {102, 202}};
    int remove = -1;
    std::string type;
};

struct MigrateOutcome {
    // The value start() returned: 0 when the migration was started, kErrorReported when it was
    // refused.
    int started = 0;
    std::string events;
    Sent sent;
};

// Starts a VE migration from node as KRAHWMAgent::migrate does, with a
// counted handler; waits for the caller's finish and the handler's end.
MigrateOutcome migrate(KRANodeGeneric& node, const Migration& m, TestHWNode* director)
{
    MigrateOutcome outcome;
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    {
        KRAHWMAgent hwm(&node);
        // Registers the recording handler as pending; removeTmpRequestContext on the next line
        // then takes it out so the handler can be built by hand.
        hwm.async(handler.get(), nullptr)->log(true);
        std::unique_ptr<KRATmpRequestContext> options(hwm.removeTmpRequestContext());
        auto* run = new Counted<KRAMigrateVEHandler>(options.get(), &node, "node2", m.ves, true,
                                                     false, m.remove, m.type);
        // The context is destroyed before start(), so the run must work from what its constructor
        // took from it.
        options.reset();
        // The block closes straight after start(), so the agent is gone while the migration still
        // runs and the run must not depend on it.
        outcome.started = run->start();
    }
    // Waits for the caller's finish first, then for the handler to be destroyed, so a run that
    // reports finish but never ends still fails the test.
    EXPECT_TRUE(eventually([&] { return contains(handler->joined(), "finish"); }));
    EXPECT_TRUE(eventually([&] { return liveHandlers == 0; }));
    outcome.events = handler->joined();
    // No director for a node without a script, as in the local-node test; sent stays empty.
    if (director)
        outcome.sent = conversation(*director);
    return outcome;
}

// A node outside the hardware nodes that still has a vocabulary.
class LocalNodeWithVocabulary : public KRALocalNode {
public:
    explicit LocalNodeWithVocabulary(KRAVOC* voc) : m_voc(voc) {}
    // Gives the non-hardware node a vocabulary to read, so the test isolates the node kind as what
    // decides the refusal.
    const KRAVOC* getVocabulary() override { return m_voc->copy(); }

private:
    KRAVOC* m_voc;
};

std::string versionParameter(const char* version)
{
    // Builds a krversion parameter whose value is the version wrapped in <data>; an empty string
    // gives an empty element.
    return voctest::parameter("krversion", std::string("<data>") + version + "</data>");
}

} // namespace

TEST(MigrateTest, Conversations)
{
    const std::string withKeys = "set_ssh_key";
    struct Row {
        const char* name;
        std::function<void(ConfigNode&, Migration&)> prepare;
        Sent sent;
        std::string events;
        int started;
    } rows[] = {
        {"the six steps", [](ConfigNode&, Migration&) {}, allSteps(),
         std::string(kAllProgress) + " ok finish", 0},
        {"version 3 source",
         [](ConfigNode& n, Migration&) {
             // Static so the vocabulary outlives both the row's node and the asynchronous
             // migration.
             static voctest::Ref<KRAVOCLocal> voc = vocabulary(versionParameter("3.0"));
             n.serve(voc.get());
         },
         allSteps(), std::string(kAllProgress) + " ok finish", 0},
        {"empty version",
         [](ConfigNode& n, Migration&) {
             static voctest::Ref<KRAVOCLocal> voc = vocabulary(versionParameter(""));
             n.serve(voc.get());
         },
         allSteps(), std::string(kAllProgress) + " ok finish", 0},
        {"version 4 source: refused, nothing sent",
         [](ConfigNode& n, Migration&) {
             // A 4.x source is refused before anything is sent: start() returns kErrorReported and
             // the handler gets error -1 between start and finish.
             static voctest::Ref<KRAVOCLocal> voc = vocabulary(versionParameter("4.0.1"));
             n.serve(voc.get());
         },
         Sent{}, "start error:-1:Backward migration to 3.x korvath is not supported. finish",
         KRARequestComplexHandler::kErrorReported},
        {"no VEs: still six steps", [](ConfigNode&, Migration& m) { m.ves.clear(); }, allSteps(),
         std::string(kAllProgress) + " ok finish", 0},
        {"connect fails: nothing to close",
         [](ConfigNode& n, Migration&) {
             // The connect fails, so there is no connection to close; the conversation ends after
             // the connect.
             n.script().set("", "connect", DirectorAnswer::error(422, "can not connect"));
         },
         Sent{"connect@"}, "start error:422:can not connect finish", 0},
        {"keys fail: the connection is closed, the keys' error reported",
         [](ConfigNode& n, Migration&) {
             // The failed key read still triggers the close, and the reported error is the keys'
             // error, not the close's.
             n.script().set(kKey, "get_ssh_key", DirectorAnswer::error(5, "no keys"));
         },
         Sent{"connect@", "get_ssh_key@" + std::string(kKey) + kRelayed, "close@"},
         "start progress:connect progress:close connection error:5:no keys finish", 0},
        {"prepare fails and so does the close: the prepare's error",
         [](ConfigNode& n, Migration&) {
             n.script().set(kKey, "prepare_migration", DirectorAnswer::error(6, "busy"));
             // The close fails too, yet the prepare's error 6 is the one reported; unlike the
             // key-failure row, no "close connection" progress appears even though the close is
             // sent.
             n.script().set("", "close", DirectorAnswer::error(421, "node2.1"));
         },
         Sent{"connect@", "get_ssh_key@" + std::string(kKey) + kRelayed, "set_ssh_key@hwm",
              "prepare_migration@" + std::string(kKey) + kRelayed, "close@"},
         "start progress:connect progress:get SSH keys progress:set SSH keys error:6:busy finish",
         0},
        {"setting the keys breaks the link: closed on a new one, the loss reported",
         [](ConfigNode& n, Migration&) {
             // The answer drops the link; the close still goes out and the handler reports -4 for
             // the lost connection.
             n.script().set("hwm", "set_ssh_key", DirectorAnswer::close());
         },
         Sent{"connect@", "get_ssh_key@" + std::string(kKey) + kRelayed, "set_ssh_key@hwm",
              "close@"},
         "start progress:connect progress:get SSH keys progress:close connection "
         "error:-4:Connection to kragent was closed finish",
         0},
        {"migrate fails: no close after the close step",
         [](ConfigNode& n, Migration&) {
             // The close step has already run, so a migrate failure sends nothing more: the
             // conversation is exactly allSteps().
             n.script().set("hwm", "migrate", DirectorAnswer::error(7, "no space"));
         },
         allSteps(),
         "start progress:connect progress:get SSH keys progress:set SSH keys "
         "progress:prepare migration progress:close connection error:7:no space finish",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh node per row, scripted in full before the row's prepare overrides single
        // answers.
        Ref<ConfigNode> node(new ConfigNode);
        scriptMigration(node->script());
        Migration m;
        row.prepare(*node, m);
        MigrateOutcome outcome = migrate(*node, m, node.get());
        EXPECT_EQ(row.started, outcome.started);
        EXPECT_EQ(row.sent, outcome.sent);
        EXPECT_EQ(row.events, outcome.events);
    }
    // After all rows every recording handler has been released.
    EXPECT_EQ(0, liveRecorders());
}

TEST(MigrateTest, WhatTheStepsCarry)
{
    Ref<ConfigNode> node(new ConfigNode);
    scriptMigration(node->script());
    Migration m;
    // Setting remove to 0 and the type to online makes both appear in migrate; prepare_migration
    // carries the type but neither force nor remove.
    m.remove = 0;
    m.type = "online";
    MigrateOutcome outcome = migrate(*node, m, node.get());
    EXPECT_EQ(std::string(kAllProgress) + " ok finish", outcome.events);
    // The connect names the destination host given to the handler.
    EXPECT_EQ("data{system{connect{host=node2}}}", sentData(*node, "connect"));
    EXPECT_EQ("data{hwm{get_ssh_key{type=migrate}}}", sentData(*node, "get_ssh_key"));
    EXPECT_EQ("data{hwm{set_ssh_key{type=migrate,key=K1,key2=K2}}}",
              sentData(*node, "set_ssh_key"));
    EXPECT_EQ("data{hwm{prepare_migration{source_hn=127.0.0.1,dest_hn=node2,"
              "ve_list{source_ve=101,dest_ve=201},ve_list{source_ve=102,dest_ve=202},"
              "type=online}}}",
              sentData(*node, "prepare_migration"));
    EXPECT_EQ("data{system{close{id=node2.1}}}", sentData(*node, "close"));
    // force comes from the third handler argument (true in migrate()); with it false and the
    // fourth true the layout shows nostart instead, as InterfaceOperations checks.
    EXPECT_EQ("data{hwm{migrate{source_hn=127.0.0.1,dest_hn=node2,"
              "ve_list{source_ve=101,dest_ve=201},ve_list{source_ve=102,dest_ve=202},"
              "force,remove=0,type=online}}}",
              sentData(*node, "migrate"));
}

TEST(MigrateTest, NoRefusalWithoutAHardwareNodeVocabulary)
{
    static voctest::Ref<KRAVOCLocal> voc = vocabulary(versionParameter("4.0.1"));
    // A node that is not a hardware node: the connect goes out (and finds
    // no link here) instead of the refusal.
    Ref<LocalNodeWithVocabulary> local(new LocalNodeWithVocabulary(voc.get()));
    // No director: nothing is scripted here, so only the events are checked.
    MigrateOutcome outcome = migrate(*local, Migration(), nullptr);
    EXPECT_FALSE(contains(outcome.events, "Backward")) << outcome.events;
    EXPECT_TRUE(contains(outcome.events, "finish")) << outcome.events;
    EXPECT_EQ(0, liveRecorders());
}

TEST(MigrateTest, InterfaceOperations)
{
    Ref<ConfigNode> node(new ConfigNode);
    scriptMigration(node->script());
    KRAHWMAgent hwm(node.get());
    std::vector<std::pair<int, int>> ves{{101, 201}};
    // Without a pending handler nothing starts.
    EXPECT_EQ(-6, hwm.migrate("node2", ves, false, false, -1, ""));
    EXPECT_EQ(0u, sentCountTo(*node));

    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    hwm.async(handler.get(), nullptr);
    // force false and nostart true give a bare nostart and no force; remove -1 and type "" give
    // neither field.
    EXPECT_EQ(0, hwm.migrate("node2", ves, false, true, -1, ""));
    EXPECT_TRUE(eventually([&] { return contains(handler->joined(), "finish"); }));
    EXPECT_EQ(std::string(kAllProgress) + " ok finish", handler->joined());
    EXPECT_EQ("data{hwm{migrate{source_hn=127.0.0.1,dest_hn=node2,"
              "ve_list{source_ve=101,dest_ve=201},nostart}}}",
              sentData(*node, "migrate"));

    // The template form: packages, never a type.
    Ref<ConfigNode> second(new ConfigNode);
    scriptMigration(second->script());
    KRAHWMAgent tmpl(second.get());
    KRAOffsetArray<KRATemplate> templates;
    templates.push_back(KRATemplate("gentoo", "7"));
    // A null version comes out as a bare version field in the package.
    templates.push_back(KRATemplate("tools", nullptr));
    Ref<RecordingHandler> tmplHandler(new RecordingHandler);
    tmplHandler->copy();
    tmpl.async(tmplHandler.get(), nullptr);
    // force true and remove 1 give force,remove=1; the template form has no type argument, so none
    // is sent.
    EXPECT_EQ(0, tmpl.migrate("node2", templates, true, false, 1));
    EXPECT_TRUE(eventually([&] { return contains(tmplHandler->joined(), "finish"); }));
    EXPECT_EQ(std::string(kAllProgress) + " ok finish", tmplHandler->joined());
    EXPECT_EQ("data{hwm{prepare_migration{source_hn=127.0.0.1,dest_hn=node2,"
              "package{name=gentoo,version=7},package{name=tools,version}}}}",
              sentData(*second, "prepare_migration"));
    EXPECT_EQ("data{hwm{migrate{source_hn=127.0.0.1,dest_hn=node2,"
              "package{name=gentoo,version=7},package{name=tools,version},force,remove=1}}}",
              sentData(*second, "migrate"));

    // Refused: the call reports the error it already gave the handler.
    Ref<ConfigNode> old(new ConfigNode);
    static voctest::Ref<KRAVOCLocal> voc = vocabulary(versionParameter("4.0.1"));
    old->serve(voc.get());
    KRAHWMAgent refused(old.get());
    Ref<RecordingHandler> refusedHandler(new RecordingHandler);
    refusedHandler->copy();
    refused.async(refusedHandler.get(), nullptr);
    // The refused call returns kErrorReported and the handler already holds the error and finish.
    EXPECT_EQ(KRARequestComplexHandler::kErrorReported,
              refused.migrate("node2", templates, false, false, -1));
    EXPECT_EQ("start error:-1:Backward migration to 3.x korvath is not supported. finish",
              refusedHandler->joined());
    EXPECT_EQ(0u, sentCountTo(*old));
}

TEST(MigrateTest, StepNames)
{
    std::string names;
    // The step indices are the powers of two from 2 to 64; their names must match the progress
    // strings the handlers report.
    for (int step : {2, 4, 8, 16, 32, 64})
        names += std::string(VEMigrationState[step]) + "|";
    EXPECT_EQ("connect|get SSH keys|set SSH keys|prepare migration|close connection|migrate|",
              names);
}
