// The operations client: live reports through the subscription, the cancel
// system command, and descriptions from the node's vocabulary.
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/clients-ve/ClientTestSupport.h"

#include "lib/clients-monitor/KRAOperationsAgent.h"
#include "lib/clients-monitor/KRAOperationsSubscriber.h"
#include "lib/request/KRALocalNode.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace kralibtest;
using voctest::parameter;
using voctest::vocabularyOf;
using voctest::vocabularyText;

namespace {

// Subscription under which the director in ReportsReachEveryListenerWithThePacketId publishes
// operation reports.
const char kSubscription[] = "compat_log_subscription";

// Notes what it is told; owned by the test.
class Listener : public KRAOpsUpdateHandler {
public:
    void handleStart() override { note("start"); }
    void handleProgress(const KRARequestProgressData& data) override
    {
        // Notes id and op. The first test expects id to be the id the packet was published with,
        // not an id written inside progress.
        note("progress:" + data.id + ":" + data.op);
    }
    void handleOk() override { note("ok"); }
    void handleError(const KRARequestErrorData&) override { note("error"); }
    void handleDisconnect() override { note("disconnect"); }
    void handleFinish() override { note("finish"); }

    // Read under the same lock that note takes, since the test polls it while reports may still be
    // arriving.
    std::string joined()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

private:
    void note(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Events are joined by single spaces with none leading, so start followed by progress:r:a
        // gives "start progress:r:a".
        m_events += (m_events.empty() ? "" : " ") + event;
    }
    std::mutex m_lock;
    std::string m_events;
};

class OperationsClientTest : public ClientFixture<KRAOperationsAgent> {
protected:
    KRAOperationsAgent& ops = client;
};

// A node whose vocabulary is given (none for null).
class VocabularyNode : public TestHWNode {
public:
    explicit VocabularyNode(KRAVOC* vocabulary) : m_vocabulary(vocabulary) {}
    // Each call hands out a fresh copy of the vocabulary, or null when the node was given none.
    const KRAVOC* getVocabulary() override { return m_vocabulary ? m_vocabulary->copy() : nullptr; }

private:
    // Not owned: the vocabulary the test passes in must outlive the node.
    KRAVOC* m_vocabulary;
};

} // namespace

TEST_F(OperationsClientTest, ReportsReachEveryListenerWithThePacketId)
{
    Ref<Listener> first(new Listener);
    Ref<Listener> second(new Listener);
    Ref<Listener> never(new Listener);
    ASSERT_EQ(0, ops.subscribe(first.get()));
    ASSERT_EQ(0, ops.subscribe(second.get()));
    // Unsubscribing a listener that never subscribed still returns 0.
    EXPECT_EQ(0, ops.unsubscribe(never.get()));
    // The first packet is published again until publishWithId reports success.
    ASSERT_TRUE(eventually([&] {
        return node->directorAt(0).publishWithId(
            kSubscription, "data{progress{id=own,op=a},progress{op=b},ok,progress{op=c}}", "req-1");
    }));
    // Without data or progress a message is dropped.
    node->directorAt(0).publishWithId(kSubscription, "data{ok}", "req-2");
    node->directorAt(0).publishWithId(kSubscription, "ok", "req-3");
    // All of this comes from the first packet: start once, then each progress in order with the
    // packet id req-1 in place of id=own. The ok in the middle is not noted, and req-2 and req-3
    // add nothing.
    const std::string kSeen = "start progress:req-1:a progress:req-1:b progress:req-1:c";
    for (Listener* listener : {first.get(), second.get()})
        EXPECT_TRUE(eventually([&] { return listener->joined() == kSeen; }));

    // The link goes: each listener is told disconnect, then finish.
    node->directorAt(0).stop();
    // After stop, disconnect and then finish are appended to what each subscribed listener already
    // saw.
    for (Listener* listener : {first.get(), second.get()}) {
        EXPECT_TRUE(eventually([&] { return listener->joined() == kSeen + " disconnect finish"; }));
    }
    EXPECT_EQ("", never->joined());
}

TEST_F(OperationsClientTest, CancelIsASystemCommand)
{
    // The director answers a system command under data/system.
    node->script().set("", "cancel", DirectorAnswer::reply("data{system{ok}}"));
    // Cancel goes to the empty target as command cancel, naming the request by message_id with
    // global set.
    EXPECT_EQ(0, ops.cancel("req-9"));
    EXPECT_EQ("", lastSent().target);
    EXPECT_EQ("cancel", lastSent().command);
    EXPECT_EQ("data{system{cancel{message_id=req-9,global}}}", lastSent().data);
    // On an error answer, cancel returns -1 and getLastError keeps the answer's code. An empty id
    // still goes out, as a message_id without a value.
    node->script().set("", "cancel", DirectorAnswer::error(303, "no such request"));
    EXPECT_EQ(-1, ops.cancel(""));
    EXPECT_EQ(303, ops.getLastError().code);
    EXPECT_EQ("data{system{cancel{message_id,global}}}", lastSent().data);
}

TEST(OperationsDescriptionTest, ShortTextOfTheVocabulary)
{
    // ve_start has short text; ve_stop has none.
    auto vocabulary = vocabularyOf(
        vocabularyText(parameter("ve_start", "<short>Start VE</short>") + parameter("ve_stop")));
    Ref<VocabularyNode> withVocabulary(new VocabularyNode(vocabulary.get()));
    Ref<VocabularyNode> without(new VocabularyNode(nullptr));
    // The local machine as a node has no vocabulary to describe with.
    Ref<KRALocalNode> local(new KRALocalNode("local"));
    struct Row {
        const char* name;
        KRANodeGeneric* node;
        const char* op;
        int result;
        std::string description;
    } rows[] = {
        {"short present", withVocabulary.get(), "ve_start", 0, "Start VE"},
        {"short absent", withVocabulary.get(), "ve_stop", 0, "unchanged"},
        {"unknown op", withVocabulary.get(), "ve_other", 0, "unchanged"},
        {"no op", withVocabulary.get(), "", -1, "unchanged"},
        {"node without vocabulary", without.get(), "ve_start", -1, "unchanged"},
        {"a local node", local.get(), "ve_start", -1, "unchanged"},
        {"no node", nullptr, "ve_start", -1, "unchanged"},
    };
    // Each row starts from "unchanged", so it shows whether the description was written. Only
    // ve_start on a node with a vocabulary writes one. A missing short text or an unknown op
    // returns 0 and leaves it alone. No op, no vocabulary, a local node or no node at all give -1.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KRAOperationsAgent ops(row.node);
        KRARequestProgressData operation;
        operation.op = row.op;
        std::string description = "unchanged";
        EXPECT_EQ(row.result, ops.getOperationDescription(operation, description));
        EXPECT_EQ(row.description, description);
    }
}
