// Node initialisation against a scripted director: steps run in order,
// shared states are requested once, a state the node has is skipped, and
// cancellation, local failures and failed sends end every operation.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TmpRoot.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/request/NodeInitClients.h"
// ---- hardware-node client
#include "lib/clients-ve/internal/HWMHooks.h"
// ---- end of hardware-node client
#include "lib/vemodel/ClientCacheTestSupport.h"

#include "lib/clients-ve/internal/VEConfigHooks.h"
#include "lib/clients-ve/internal/VEInfoHooks.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeManagementAgent.h"
#include "lib/request/KRANodeInitHandler.h"
#include "lib/request/KRARequestComplexHandler.h"
#include "lib/request/KRAVOCAgent.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMAccessBufs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace kralibtest;

namespace {

const char kConfiguration[] = "data{global{configuration{id=n1}}}";
const char kVersionReply[] = "data{system{parameter{id=vocversion,data=4.0.0}}}";

// A test node that always goes on the test's thread: operations drop their
// references on the loop thread just after the caller heard its finish, and
// a last reference dropped there is kept until the test gives it up.
class DeferringNode : public TestHWNode {
public:
    explicit DeferringNode(const char* id = nullptr)
        : TestHWNode(id), m_owner(std::this_thread::get_id())
    {
        std::shared_ptr<std::atomic<bool>> flag = goneFlag;
        onTeardown = [flag](TestHWNode&) { *flag = true; };
    }
    // Gives up the test's reference and waits until the node went, ending
    // it here when its last reference was dropped elsewhere.
    static void releaseLast(DeferringNode* node, const std::shared_ptr<std::atomic<bool>>& goneFlag)
    {
        node->destroy();
        EXPECT_TRUE(eventually([&] { return *goneFlag || node->m_deferred; }, 10000));
        if (!*goneFlag && node->m_deferred)
            node->destroy();
        EXPECT_TRUE(*goneFlag);
    }
    std::shared_ptr<std::atomic<bool>> goneFlag = std::make_shared<std::atomic<bool>>(false);

protected:
    void destruct() override
    {
        if (std::this_thread::get_id() != m_owner) {
            copy();
            m_deferred = true;
            return;
        }
        TestHWNode::destruct();
    }

private:
    std::thread::id m_owner;
    std::atomic<bool> m_deferred{false};
};

// Holds a deferring node for a scope.
class ScopedNode {
public:
    ScopedNode() : m_node(new DeferringNode) {}
    ~ScopedNode()
    {
        std::shared_ptr<std::atomic<bool>> gone = m_node->goneFlag;
        DeferringNode::releaseLast(m_node, gone);
    }
    ScopedNode(const ScopedNode&) = delete;
    ScopedNode& operator=(const ScopedNode&) = delete;
    DeferringNode* get() const { return m_node; }
    DeferringNode* operator->() const { return m_node; }

private:
    DeferringNode* m_node;
};

// Starts initNode(mask) for handler on node; the handler's finish releases
// the reference taken here.
int startInit(KRAHWNodeGeneric* node, RecordingHandler* handler, int mask)
{
    KRAHWNodeManagementAgent agent(node);
    handler->copy();
    return agent.async(handler, nullptr)->initNode(mask, 0xffffff);
}

// Starts completeVEInit(ve) for handler on node.
int startUpdate(KRAHWNodeGeneric* node, RecordingHandler* handler, const KRAVECore& ve)
{
    KRAHWNodeManagementAgent agent(node);
    handler->copy();
    return agent.async(handler, nullptr)->completeVEInit(ve);
}

// The director's answers for every step.
void scriptWholeNode(DirectorScript& script)
{
    script.set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
    script.set("", "get_vocabulary", DirectorAnswer::reply(kVersionReply));
    script.set("hwm", "get_krconfig",
               DirectorAnswer::reply("data{hwm{parameter{name=VE_ROOT,value=root1}}}"));
    script.set("hwm", "list_ve", DirectorAnswer::reply("data{hwm{veid=101,veid=102}}"));
    script.set("vem", "ve_info",
               DirectorAnswer::reply("data{vem{ve{veid=101,state=5,config{hostname=h101}},"
                                     "ve{veid=102,state=3,config{hostname=h102}}}}"));
    script.set("ubcs", "get_alerts",
               DirectorAnswer::reply("data{ubcs{alerts{veid=101,alert{name=R,type=2}}}}"));
    script.set("ve_quota", "get_alerts",
               DirectorAnswer::reply("data{ve_quota{alerts{veid=101,alert{name=S,type=1}}}}"));
}

// What the node's VE cache holds, one VE per line: id, state, hostname, alerts.
std::string cachedVEs(KRAHWNodeGeneric* node)
{
    std::unique_ptr<KRAVEList> list(node->getVEList());
    if (!list)
        return "<no list>";
    std::string text;
    for (int veid : {101, 102, 103}) {
        std::unique_ptr<KRAVECore> ve(node->getVE(veid));
        if (!ve)
            continue;
        const char* host = ve->getHostname();
        text += std::to_string(veid) + " " + std::to_string(ve->state) + " " + (host ? host : "-") +
                " " + kraclientcache::alertsText(ve->alerts, true) + ";";
    }
    return text;
}

// Cancels the operation whose context handler holds, as a caller does.
void cancelInit(RecordingHandler* handler)
{
    KRARequestContext* context = handler->getContext();
    ASSERT_TRUE(context);
    KRARequestHandler* main = context->getMainHandler();
    ASSERT_TRUE(main);
    auto* operation = dynamic_cast<KRARequestComplexHandler*>(main);
    ASSERT_TRUE(operation);
    EXPECT_FALSE(operation->doCancel(handler));
    main->destroy();
}

::testing::AssertionResult finished(RecordingHandler* handler)
{
    bool ended = eventually([&] {
        std::vector<std::string> events = handler->events();
        return !events.empty() && events.back() == "finish";
    });
    if (ended)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unfinished: " << handler->joined();
}

// A progress callback that runs a test action for one step name, and a
// finish that runs another.
class ActingHandler : public RecordingHandler {
public:
    void handleProgress(const KRARequestProgressData& data) override
    {
        RecordingHandler::handleProgress(data);
        if (data.message == step && action)
            action();
    }
    void handleFinish() override
    {
        if (atFinish)
            atFinish();
        RecordingHandler::handleFinish();
    }
    std::string step;
    std::function<void()> action;
    std::function<void()> atFinish;
};

} // namespace

TEST(NodeInitTest, AgentConfigurationIsAlwaysFetchedOnce)
{
    ScopedNode node;
    node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
    Ref<RecordingHandler> first(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), first.get(), 0));
    ASSERT_TRUE(finished(first.get()));
    EXPECT_EQ("start progress:KRAgent config ok finish", first->joined());
    EXPECT_TRUE(node->isInited(1));
    std::unique_ptr<KRAConfigurationIterator> conf(node->getKRAConfiguration());
    EXPECT_TRUE(conf);

    // Already there: the whole outcome arrives before the call returns.
    Ref<RecordingHandler> second(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), second.get(), 0));
    EXPECT_EQ("start ok finish", second->joined());
    EXPECT_EQ(1, node->directorAt(0).count("", "get_configuration"));
}

TEST(NodeInitTest, WithoutHandlerOrHardwareNodeNothingIsSent)
{
    ScopedNode node;
    KRAHWNodeManagementAgent agent(node.get());
    EXPECT_EQ(-6, agent.initNode(1, 0));
    KRAHWNodeManagementAgent noNode(nullptr);
    Ref<RecordingHandler> handler(new RecordingHandler);
    handler->copy();
    EXPECT_EQ(-6, noNode.async(handler.get(), nullptr)->initNode(1, 0));
    EXPECT_EQ("start error:-6:Invalid parameters was specified finish", handler->joined());
    EXPECT_EQ(0u, node->pipeCount());
}

// The version step finds the vocabulary cached for its version: the
// vocabulary step is then skipped.
TEST(NodeInitTest, CachedVocabularyVersionSkipsTheFetch)
{
    auto body = [&](const std::string&) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(cached);
            ScopedNode node;
            node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
            node->script().set("", "get_vocabulary", DirectorAnswer::reply(kVersionReply));
            Ref<RecordingHandler> handler(new RecordingHandler);
            EXPECT_EQ(0, startInit(node.get(), handler.get(), 6));
            ASSERT_TRUE(finished(handler.get()));
            std::string expected = "start progress:KRAgent config progress:vocabulary version ";
            if (!cached)
                expected += "progress:vocabulary ";
            EXPECT_EQ(expected + "ok finish", handler->joined());
            EXPECT_TRUE(node->isInited(7));
            EXPECT_EQ(cached ? 1 : 2, node->directorAt(0).count("", "get_vocabulary"));
            for (const FakeDirector::Packet& packet : node->directorAt(0).packets()) {
                if (packet.command == "get_vocabulary" && cached) {
                    EXPECT_NE(std::string::npos, packet.data.find("parameter=vocversion"));
                }
            }
        }
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}

TEST(NodeInitTest, ConcurrentOperationsShareOneRequestPerStep)
{
    auto body = [&](const std::string&) {
        ScopedNode node;
        node->script().set("", "get_configuration",
                           DirectorAnswer::reply(kConfiguration).after(300));
        node->script().set("", "get_vocabulary", DirectorAnswer::reply(kVersionReply).after(300));
        Ref<RecordingHandler> a(new RecordingHandler);
        Ref<RecordingHandler> b(new RecordingHandler);
        EXPECT_EQ(0, startInit(node.get(), a.get(), 2));
        EXPECT_EQ(0, startInit(node.get(), b.get(), 2));
        ASSERT_TRUE(finished(a.get()));
        ASSERT_TRUE(finished(b.get()));
        const char* expected =
            "start progress:KRAgent config progress:vocabulary version ok finish";
        EXPECT_EQ(expected, a->joined());
        EXPECT_EQ(expected, b->joined());
        EXPECT_EQ(1, node->directorAt(0).count("", "get_configuration"));
        EXPECT_EQ(1, node->directorAt(0).count("", "get_vocabulary"));
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}

// The only operation interested in a step cancels its request, which the
// director answers as cancelled.
TEST(NodeInitTest, CancellingTheOnlyOperationCancelsItsRequest)
{
    ScopedNode node;
    Ref<RecordingHandler> handler(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), handler.get(), 0));
    ASSERT_TRUE(node->directorAt(0).waitForPackets(1));
    cancelInit(handler.get());
    EXPECT_TRUE(eventually([&] { return node->directorAt(0).count("", "cancel") == 1; }));
    ASSERT_TRUE(finished(handler.get()));
    EXPECT_EQ("start error:-3:The request was cancelled finish", handler->joined());
    EXPECT_FALSE(node->isInited(1));
}

// Of two operations waiting for one request, the cancelled one ends at once
// and the other completes with the request's answer.
TEST(NodeInitTest, CancellingOneOfTwoLeavesTheRequestToTheOther)
{
    for (bool cancelOwner : {true, false}) {
        SCOPED_TRACE(cancelOwner);
        ScopedNode node;
        node->script().set("", "get_configuration",
                           DirectorAnswer::reply(kConfiguration).after(500));
        Ref<RecordingHandler> owner(new RecordingHandler);
        Ref<RecordingHandler> waiter(new RecordingHandler);
        EXPECT_EQ(0, startInit(node.get(), owner.get(), 0));
        EXPECT_EQ(0, startInit(node.get(), waiter.get(), 0));
        RecordingHandler* cancelled = cancelOwner ? owner.get() : waiter.get();
        RecordingHandler* other = cancelOwner ? waiter.get() : owner.get();
        cancelInit(cancelled);
        EXPECT_EQ("start error:-3:The request was cancelled finish", cancelled->joined());
        ASSERT_TRUE(finished(other));
        EXPECT_EQ("start progress:KRAgent config ok finish", other->joined());
        EXPECT_TRUE(node->isInited(1));
        EXPECT_EQ(0, node->directorAt(0).count("", "cancel"));
    }
}

// Steps that cannot be prepared end the operation with their error, also for
// an operation that waited for the same step.
TEST(NodeInitTest, LocalStepFailuresEndEveryOperation)
{
    ScopedNode node;
    node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration).after(300));
    Ref<RecordingHandler> a(new RecordingHandler);
    Ref<RecordingHandler> b(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), a.get(), 16));
    EXPECT_EQ(0, startInit(node.get(), b.get(), 16));
    ASSERT_TRUE(finished(a.get()));
    ASSERT_TRUE(finished(b.get()));
    const char* expected =
        "start progress:KRAgent config error:-1:can't getCurrentCacheWriter finish";
    EXPECT_EQ(expected, a->joined());
    EXPECT_EQ(expected, b->joined());
    EXPECT_FALSE(node->isInited(16));

    // Failing on the first step: reported before the call returns.
    Ref<RecordingHandler> c(new RecordingHandler);
    EXPECT_EQ(KRARequestComplexHandler::kErrorReported, startInit(node.get(), c.get(), 16));
    EXPECT_EQ("start error:-1:can't getCurrentCacheWriter finish", c->joined());
}

// The next step's request cannot be sent from inside the previous step's
// success: the operation ends as its link did.
TEST(NodeInitTest, SendFailingInsideTheStepBeforeEndsTheOperation)
{
    ScopedNode node;
    node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
    Ref<ActingHandler> handler(new ActingHandler);
    handler->step = "KRAgent config";
    handler->action = [&] {
        node->refusePipes(true);
        node->closePipes();
    };
    EXPECT_EQ(0, startInit(node.get(), handler.get(), 2));
    ASSERT_TRUE(finished(handler.get()));
    EXPECT_EQ("start progress:KRAgent config error:-4:Connection to kragent was closed finish",
              handler->joined());
    EXPECT_FALSE(node->isInited(2));
    // A later operation asks again for the state that failed.
    node->refusePipes(false);
    node->script().set("", "get_vocabulary", DirectorAnswer::silence());
    Ref<RecordingHandler> again(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), again.get(), 2));
    EXPECT_TRUE(eventually([&] { return node->pipeCount() >= 2; }));
    node->closePipes();
    ASSERT_TRUE(finished(again.get()));
}

// The caller hears the finish only once the node forgot the step that
// failed: an operation started from that finish sends the step again rather
// than waiting for the failed one.
TEST(NodeInitTest, OperationStartedFromTheFinishOfAFailedOneAsksAgain)
{
    ScopedNode node;
    node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
    Ref<ActingHandler> handler(new ActingHandler);
    Ref<RecordingHandler> again(new RecordingHandler);
    handler->step = "KRAgent config";
    handler->action = [&] {
        node->refusePipes(true);
        node->closePipes();
    };
    handler->atFinish = [&] {
        node->refusePipes(false);
        EXPECT_EQ(0, startInit(node.get(), again.get(), 2));
    };
    EXPECT_EQ(0, startInit(node.get(), handler.get(), 2));
    ASSERT_TRUE(finished(handler.get()));
    EXPECT_EQ("start progress:KRAgent config error:-4:Connection to kragent was closed finish",
              handler->joined());
    EXPECT_TRUE(eventually([&] { return node->pipeCount() >= 2; }));
    EXPECT_EQ("start", again->joined());
    node->closePipes();
    ASSERT_TRUE(finished(again.get()));
}

TEST(NodeInitTest, WholeChainFillsTheNodeCaches)
{
    auto body = [&](const std::string&) {
        InitClientHooks hooks;
        ScopedNode node;
        scriptWholeNode(node->script());
        Ref<RecordingHandler> handler(new RecordingHandler);
        EXPECT_EQ(0, startInit(node.get(), handler.get(), 0xff));
        ASSERT_TRUE(finished(handler.get()));
        EXPECT_EQ("start progress:KRAgent config progress:vocabulary version "
                  "progress:vocabulary progress:KR config progress:VE list progress:VE configs "
                  "progress:UBC alerts fetch progress:Quota alerts fetch ok finish",
                  handler->joined());
        EXPECT_TRUE(node->isInited(0xff));
        EXPECT_EQ("101 5 h101 R2,S1;102 3 h102 ;", cachedVEs(node.get()));
        std::unique_ptr<KRAKRConfig> kr(node->getKRConfig());
        ASSERT_TRUE(kr);
        EXPECT_STREQ("root1", kr->getVERootVar());
        EXPECT_TRUE(node->getVEAccess());

        // Another operation finds everything there.
        Ref<RecordingHandler> again(new RecordingHandler);
        EXPECT_EQ(0, startInit(node.get(), again.get(), 0xff));
        EXPECT_EQ("start ok finish", again->joined());
        EXPECT_EQ(1, node->directorAt(0).count("vem", "ve_info"));

        // One VE's configuration is fetched again on request, every time.
        node->script().set(
            "vem", "ve_info",
            DirectorAnswer::reply("data{vem{ve{veid=101,config{hostname=new101}}}}").after(200));
        std::unique_ptr<KRAVECore> ve(node->getVE(101));
        ASSERT_TRUE(ve);
        kraclientcache::RecordingListener listener;
        node->subscribeOnVECache(&listener);
        Ref<RecordingHandler> first(new RecordingHandler);
        Ref<RecordingHandler> second(new RecordingHandler);
        EXPECT_EQ(0, startUpdate(node.get(), first.get(), *ve));
        EXPECT_EQ(0, startUpdate(node.get(), second.get(), *ve));
        ASSERT_TRUE(finished(first.get()));
        ASSERT_TRUE(finished(second.get()));
        EXPECT_EQ("start progress:VE config update ok finish", first->joined());
        EXPECT_EQ("start progress:VE config update ok finish", second->joined());
        EXPECT_EQ(3, node->directorAt(0).count("vem", "ve_info"));
        EXPECT_EQ("101 5 new101 R2,S1;102 3 h102 ;", cachedVEs(node.get()));
        std::vector<std::string> lines = listener.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("config 101 h101>new101", lines.front());
        node->unsubscribeOnVECache(&listener);
        EXPECT_FALSE(node->isInited(KRANodeInitHandler::kVEConfigUpdate));
        node->destroyAll(); // the reader's reference on the node goes with the caches
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}

TEST(NodeInitTest, VECacheStepsNeedAWriterAndClients)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAVECore ve(101, bufs.get());
    {
        InitClientHooks hooks;
        ScopedNode node;
        node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
        Ref<RecordingHandler> update(new RecordingHandler);
        EXPECT_EQ(KRARequestComplexHandler::kErrorReported,
                  startUpdate(node.get(), update.get(), ve));
        EXPECT_EQ("start error:-1:can't getCurrentCacheWriter finish", update->joined());
    }
    // Empty client hooks: the platform step has no client to send with.
    ScopedNode node;
    node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
    Ref<RecordingHandler> handler(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), handler.get(), 8));
    ASSERT_TRUE(finished(handler.get()));
    EXPECT_EQ("start progress:KRAgent config error:-1:no client for operator hwm finish",
              handler->joined());
    EXPECT_FALSE(node->isInited(8));
    EXPECT_EQ(nullptr, node->getCurrentCacheWriter());
}

// The reader holds a reference on its node: a registered node with a
// writer goes only because its last release drops the caches.
TEST(NodeInitTest, LastReleaseBreaksTheReadersHoldOnTheNode)
{
    InitClientHooks hooks;
    DeferringNode* node = new DeferringNode("lifetime");
    std::shared_ptr<std::atomic<bool>> gone = node->goneFlag;
    node->setName("lifetime");
    scriptWholeNode(node->script());
    ASSERT_TRUE(node->grab());
    Ref<RecordingHandler> handler(new RecordingHandler);
    EXPECT_EQ(0, startInit(node, handler.get(), 8));
    ASSERT_TRUE(finished(handler.get()));
    EXPECT_TRUE(node->isInited(8));
    EXPECT_TRUE(node->getVEAccess());
    node->release(); // the list's reference: the caches go
    EXPECT_FALSE(*gone);
    DeferringNode::releaseLast(node, gone); // the test's own
}

// An operation that joined a state after its owner's failure was told still
// ends when the owner's finish comes.
TEST(NodeInitTest, WaiterWithoutAnOutcomeEndsWithAnError)
{
    ScopedNode node;
    Ref<RecordingHandler> owner(new RecordingHandler);
    ASSERT_EQ(0, node->requireStateInit(1, owner.get()));
    Ref<RecordingHandler> late(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), late.get(), 0));
    EXPECT_EQ("start", late->joined());
    EXPECT_EQ(0, node->finishStateInit(1, nullptr, &KRARequestHandler::handleFinish));
    EXPECT_EQ("start error:-1:state initialisation ended without an outcome finish",
              late->joined());
    EXPECT_EQ("", owner->joined());
    EXPECT_EQ(0u, node->pipeCount());
}

// ---- hardware-node client
// With the library's own hardware-node client in the factory hook, the
// platform and VE list steps read the operator's replies through it.
TEST(NodeInitTest, HardwareNodeClientReadsConfigurationAndVEList)
{
    auto body = [&](const std::string&) {
        kralib_clients::fillHWMHooks();
        ScopedNode node;
        node->script().set("", "get_configuration", DirectorAnswer::reply(kConfiguration));
        node->script().set(
            "hwm", "get_krconfig",
            DirectorAnswer::reply("data{hwm{krconfig{parameter{id=ve_root,value=root1}}}}"));
        node->script().set("hwm", "list_ve",
                           DirectorAnswer::reply("data{hwm{ve_list{veid=101,veid=102}}}"));
        Ref<RecordingHandler> handler(new RecordingHandler);
        EXPECT_EQ(0, startInit(node.get(), handler.get(), 8 | 16));
        ASSERT_TRUE(finished(handler.get()));
        EXPECT_EQ("start progress:KRAgent config progress:KR config progress:VE list ok finish",
                  handler->joined());
        std::unique_ptr<KRAKRConfig> kr(node->getKRConfig());
        ASSERT_TRUE(kr);
        EXPECT_STREQ("root1", kr->getVERootVar());
        for (int veid : {101, 102}) {
            std::unique_ptr<KRAVECore> ve(node->getVE(veid));
            EXPECT_TRUE(ve) << veid;
        }
        EXPECT_EQ(1, node->directorAt(0).count("hwm", "get_krconfig"));
        EXPECT_EQ(1, node->directorAt(0).count("hwm", "list_ve"));
        node->destroyAll();
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}
// ---- end of hardware-node client

// ---- Node initialisation through the library's own VE information client
TEST(NodeInitTest, VEInformationClientFillsTheVEList)
{
    auto body = [&](const std::string&) {
        InitClientHooks hooks; // the test "hwm" client and platform reader
        kralib_clients::fillVEConfigHooks();
        kralib_clients::fillVEInfoHooks();
        ScopedNode node;
        DirectorScript& script = node->script();
        scriptWholeNode(script);
        script.set("", "get_vocabulary",
                   DirectorAnswer::reply("data{system{category{id=qos},"
                                         "parameter{id=vocversion,data=4.0.0},"
                                         "parameter{id=KMEMSIZE,category=qos,complex=2},"
                                         "parameter{id=NUMPROC,category=qos}}}"));
        script.set("vem", "ve_info",
                   DirectorAnswer::reply("data{vem{ve{veid=101,status{state=running},"
                                         "config{hostname=h101}},ve{veid=102,status{state=down},"
                                         "config{hostname=h102}}}}"));
        script.set("ubcs", "get_alerts",
                   DirectorAnswer::reply("data{ubcs{alerts{veid=101,alert{id=KMEMSIZE,type=2}}}}"));
        script.set("ve_quota", "get_alerts",
                   DirectorAnswer::reply("data{ve_quota{alerts{veid=101,alert{id=NUMPROC,type=1},"
                                         "alert{id=BOGUS,type=3}}}}"));
        Ref<RecordingHandler> handler(new RecordingHandler);
        EXPECT_EQ(0, startInit(node.get(), handler.get(), 0xff));
        ASSERT_TRUE(finished(handler.get()));
        EXPECT_TRUE(node->isInited(0xff)) << handler->joined();
        EXPECT_EQ("101 5 h101 KMEMSIZE2,NUMPROC1;102 3 h102 ;", cachedVEs(node.get()));
        EXPECT_EQ(1, node->directorAt(0).count("ubcs", "get_alerts"));
        EXPECT_EQ(1, node->directorAt(0).count("ve_quota", "get_alerts"));
        node->destroyAll();
    };
    EXPECT_EQ(0, runInTmpRoot(body));
}
// ---- end of node initialisation through the VE information client
