// Nodes without pipes: the process-wide nodes list, the local node and the
// console command address.
#include "lib/FakeKrctl.h"
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRALocalCommandPipe.h"
#include "lib/request/KRAConCommandAddress.h"
#include "lib/request/KRALocalNode.h"
#include "msg/KRAMsgFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kralibtest;

namespace {

// Counts PlainNode objects alive: the constructor adds one and the destructor takes one away, so a
// test can see exactly when the last reference to a node went.
std::atomic<int> liveNodes{0};

// A node that never makes a pipe: createPipe answers null, the timeout handler calls answer 0, and
// the destructor is protected, so the node is ended through its references rather than deleted.
class PlainNode : public KRAHWNodeGeneric {
public:
    explicit PlainNode(const std::string& name) : KRAHWNodeGeneric(name.c_str())
    {
        // The constructor's argument is the node's ID (getID gives it back in
        // LastReleaseLeavesThePipesOpen); the nodes list finds nodes by the name set here.
        setName(name);
        ++liveNodes;
    }
    KRAPipe* createPipe() override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return 0; }
    std::string getAgentAddress() override { return "localhost"; }

protected:
    ~PlainNode() override { --liveNodes; }
};

} // namespace

TEST(NodesListTest, SecondNodeUnderOneNameIsRefused)
{
    // Each PlainNode is built with a Ref, so liveNodes rises by one for each and only Ref, release
    // or destroy can end them.
    Ref<PlainNode> first(new PlainNode("alpha"));
    Ref<PlainNode> second(new PlainNode("alpha"));
    ASSERT_TRUE(first->grab());
    EXPECT_FALSE(second->grab());
    second->release(); // never grabbed: nothing to undo, no reference dropped
    // Both nodes are still alive: the refused grab took no reference, and the release after it
    // dropped none.
    EXPECT_EQ(2, liveNodes.load());

    Ref<KRAHWNodeGeneric> found(KRAHWNodeGeneric::getNodeByName("alpha"));
    EXPECT_EQ(first.get(), found.get());
    EXPECT_EQ(nullptr, KRAHWNodeGeneric::getNodeByName("beta"));
    first->release();
    // Releasing the only grab takes the name out of the list.
    EXPECT_EQ(nullptr, KRAHWNodeGeneric::getNodeByName("alpha"));
    second.reset();
    // The Ref was the second node's last reference, so its destructor ran; the first node is still
    // held by its own Ref.
    EXPECT_EQ(1, liveNodes.load());
}

TEST(NodesListTest, GrabCountsAndTheListHoldsReferences)
{
    PlainNode* node = new PlainNode("gamma");
    ASSERT_TRUE(node->grab());
    ASSERT_TRUE(node->grab());
    // The creator's reference is dropped here. The count of 1 also shows that the nodes of the
    // previous test are gone.
    node->destroy(); // the list's references keep it
    EXPECT_EQ(1, liveNodes.load());

    // The caller owns the returned list; it holds references of its own to each node in it.
    std::unique_ptr<KRAHWNodesList> list(KRAHWNodeGeneric::getNodesList());
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ(node, list->at("gamma"));
    list.reset(); // releases the list's own references only

    // One grab is left, so the node stays registered and can still be looked up.
    node->release();
    Ref<KRAHWNodeGeneric> still(KRAHWNodeGeneric::getNodeByName("gamma"));
    EXPECT_EQ(node, still.get());
    still.reset();
    node->release(); // the last grab: unregistered and released
    EXPECT_EQ(nullptr, KRAHWNodeGeneric::getNodeByName("gamma"));
    // With the last grab released and every Ref gone, the destructor ran.
    EXPECT_EQ(0, liveNodes.load());
}

TEST(NodesListTest, LastReleaseLeavesThePipesOpen)
{
    Ref<TestHWNode> node(new TestHWNode("10.0.0.1"));
    node->setName("delta");
    std::unique_ptr<KRAAsyncConnection> shared(node->getAsyncConnection(false));
    ASSERT_TRUE(shared);
    ASSERT_TRUE(node->grab());
    node->release();
    EXPECT_EQ(nullptr, KRAHWNodeGeneric::getNodeByName("delta"));
    // Unregistering the node does not close its pipes: the shared connection stays connected and
    // the director's link stays open.
    EXPECT_TRUE(shared->getPipe()->isConnected());
    EXPECT_FALSE(node->directorAt(0).linkClosed());
    EXPECT_EQ("10.0.0.1", node->getID());
}

TEST(NodeTest, HardwareNodeWithoutCachesAnswersEmpty)
{
    Ref<PlainNode> node(new PlainNode("epsilon"));
    EXPECT_EQ(nullptr, node->getVocabulary());
    EXPECT_EQ(nullptr, node->getVEAccess());
    EXPECT_EQ(nullptr, node->getCurrentCacheWriter());
    EXPECT_EQ(nullptr, node->getKRAConfiguration());
    EXPECT_EQ(nullptr, node->getVEList());
    EXPECT_EQ(0, node->getPlatform());
    EXPECT_FALSE(node->hasFeature("anything"));
    EXPECT_FALSE(node->isInInit());
    EXPECT_FALSE(node->isInited(1));
    // getAgentAddress returns "localhost", yet the IP address the node reports is the loopback
    // address.
    EXPECT_EQ("127.0.0.1", node->getAgentIPAddress());
}

TEST(NodeTest, LocalNodeHasNothingButItsId)
{
    Ref<KRALocalNode> local(new KRALocalNode("node-7"));
    EXPECT_EQ("node-7", local->getAgentAddress());
    // The constructor's argument becomes the agent address and the name is left empty; a null
    // argument gives an empty address.
    EXPECT_EQ("", local->getName());
    EXPECT_EQ(nullptr, local->getAsyncConnection(false));
    EXPECT_EQ(nullptr, local->getSyncConnection(true));
    EXPECT_EQ(0, local->addTimeoutHandler(nullptr));
    EXPECT_EQ(nullptr, local->getVocabulary());
    EXPECT_EQ(nullptr, local->getVEAccess());
    EXPECT_EQ(nullptr, local->getCurrentCacheWriter());
    EXPECT_EQ(nullptr, local->getKRAConfiguration());
    Ref<KRALocalNode> anonymous(new KRALocalNode(nullptr));
    EXPECT_EQ("", anonymous->getAgentAddress());
}

TEST(ConCommandAddressTest, CommandTextAndArgumentVector)
{
    KRAConCommandAddress address;
    EXPECT_EQ("", address.getAddress());
    // The argument is not used: the command text is the same for any input.
    EXPECT_EQ("/usr/sbin/krctl exec 1 /usr/sbin/kracon", address.getCommand("ignored"));
    std::vector<std::string> argv;
    EXPECT_EQ(0, address.getArguments("ignored", argv));
    // The same command, split into an argument vector with the program path first; 0 means the
    // split worked.
    EXPECT_EQ((std::vector<std::string>{"/usr/sbin/krctl", "exec", "1", "/usr/sbin/kracon"}), argv);
}

TEST(ConCommandAddressTest, PipeReachesTheControlTool)
{
    FakeKrctl krctl;
    ASSERT_TRUE(krctl.ready());
    KRAConCommandAddress address;
    Ref<KRALocalCommandPipe> pipe(new KRALocalCommandPipe);
    ASSERT_EQ(0, pipe->connect(address));
    KRAMessage* request = KRAMsgFactory::createNew();
    ASSERT_EQ(0, request->create("packet"));
    ASSERT_EQ(0, pipe->writeMessage(request));
    KRAMessage* reply = nullptr;
    ASSERT_EQ(0, pipe->readMessage(reply));
    EXPECT_EQ("text", reply->getTarget()); // the peer answers with the form it read
    reply->destroy();
    EXPECT_EQ(0, pipe->close(0));
    // The control tool was run with the arguments of the command, one per line, without its own
    // program path.
    EXPECT_EQ("exec\n1\n/usr/sbin/kracon\n", krctl.arguments());
}
