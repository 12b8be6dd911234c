// Node initialisation against a scripted director: steps run in order,
// shared states are requested once, a state the node has is skipped, and
// cancellation, local failures and failed sends end every operation.
#include "lib/LibTestSupport.h"
#include "lib/RequestTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TmpRoot.h"
#include "lib/VocabularyTestSupport.h"

#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAHWNodeManagementAgent.h"
#include "lib/request/KRARequestComplexHandler.h"
#include "lib/request/KRAVOCAgent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kralibtest;

namespace {

const char kConfiguration[] = "data{global{configuration{id=n1}}}";
const char kVersionReply[] = "data{system{parameter{id=vocversion,data=4.0.0}}}";

// Starts initNode(mask) for handler on node; the handler's finish releases
// the reference taken here.
int startInit(KRAHWNodeGeneric* node, RecordingHandler* handler, int mask)
{
    KRAHWNodeManagementAgent agent(node);
    handler->copy();
    return agent.async(handler, nullptr)->initNode(mask, 0xffffff);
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

bool finished(RecordingHandler* handler)
{
    return eventually([&] {
        std::vector<std::string> events = handler->events();
        return !events.empty() && events.back() == "finish";
    });
}

// A progress callback that runs a test action for one step name.
class ActingHandler : public RecordingHandler {
public:
    void handleProgress(const KRARequestProgressData& data) override
    {
        RecordingHandler::handleProgress(data);
        if (data.message == step && action)
            action();
    }
    std::string step;
    std::function<void()> action;
};

} // namespace

TEST(NodeInitTest, AgentConfigurationIsAlwaysFetchedOnce)
{
    Ref<TestHWNode> node(new TestHWNode);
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
    Ref<TestHWNode> node(new TestHWNode);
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
            Ref<TestHWNode> node(new TestHWNode);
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
        Ref<TestHWNode> node(new TestHWNode);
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

// The only operation interested in a step cancels its request; the request
// then ends as its link does.
TEST(NodeInitTest, CancellingTheOnlyOperationCancelsItsRequest)
{
    Ref<TestHWNode> node(new TestHWNode);
    Ref<RecordingHandler> handler(new RecordingHandler);
    EXPECT_EQ(0, startInit(node.get(), handler.get(), 0));
    ASSERT_TRUE(node->directorAt(0).waitForPackets(1));
    cancelInit(handler.get());
    EXPECT_TRUE(eventually([&] { return node->directorAt(0).count("", "cancel") == 1; }));
    EXPECT_EQ("start", handler->joined());
    node->closePipes();
    ASSERT_TRUE(finished(handler.get()));
    EXPECT_EQ("start error:-4:Connection to kragent was closed finish", handler->joined());
    EXPECT_FALSE(node->isInited(1));
}

// Of two operations waiting for one request, the cancelled one ends at once
// and the other completes with the request's answer.
TEST(NodeInitTest, CancellingOneOfTwoLeavesTheRequestToTheOther)
{
    for (bool cancelOwner : {true, false}) {
        SCOPED_TRACE(cancelOwner);
        Ref<TestHWNode> node(new TestHWNode);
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
    Ref<TestHWNode> node(new TestHWNode);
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
    Ref<TestHWNode> node(new TestHWNode);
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
