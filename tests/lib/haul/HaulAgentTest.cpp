// The remote haul end against a fake director that plays the serializer
// operators: what each haul command carries (index routing, one message
// identifier, the complex bit, progress and log, priority), how answers and
// errors come back, the records that travel in the commands, and a whole
// remote haul driven by the control.
#include "lib/LibTestSupport.h"
#include "lib/TestHWNode.h"
#include "lib/TreeBuilder.h"
#include "lib/haul/HaulTestSupport.h"

#include "lib/haul/DRAHandleAgent.h"
#include "lib/haul/DRAHandlePairAgent.h"
#include "lib/haul/DRAHaulConnectorAgent.h"
#include "lib/haul/DRAHaulControl.h"
#include "lib/haul/DRAHaulSerializerBaseAgent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kralibtest;

namespace {

// Operator names that serve both as agent ids and as the targets the director script answers for;
// the deserializer name also appears as serializer_id in the target record the serializer sends.
const char kSerializer[] = "drabackup_serializer";
const char kDeserializer[] = "drabackup_deserializer";

// A remote end whose record is a CountedParams travelling as value.
class CountingAgent : public DRAHaulSerializerBaseAgent {
public:
    CountingAgent(KRANodeGeneric* node, const char* id) : DRAHaulSerializerBaseAgent(node, id) {}

    // A CountedParams writes its value under "value"; a record of another type, or none, writes
    // nothing and still returns 0.
    int serializeParams(DRAHaulSerializerBaseParams* params, KRAMessageIterator* it) override
    {
        CountedParams* counted = dynamic_cast<CountedParams*>(params);
        return counted ? it->putValue(counted->value, idOf("value")) : 0;
    }
    int deserializeParams(KRAMessageIterator* it, DRAHaulSerializerBaseParams* params) override
    {
        int value = 0;
        if (it->getValue(&value, idOf("value")) != 0)
            return -1;
        static_cast<CountedParams*>(params)->value = value;
        return 0;
    }
};

// The answers of a serializer operator named op, each with the type bits
// the operator sets, and the index it gives.
void scriptOperator(DirectorScript& script, const std::string& op, int index)
{
    // Each answer opens data and the operator's element with `in` and closes both braces itself,
    // e.g. "data{drabackup_serializer{ok}}".
    std::string in = "data{" + op + "{";
    // The index sits beside the data in a src element; the agent takes its index from there, so
    // index 7 gives getIndex "7".
    script.set(op, "create",
               DirectorAnswer::reply(in + "ok}}")
                   .beside("src{index=" + std::to_string(index) + "}")
                   .withType(17));
    script.set(op, "init", DirectorAnswer::reply(in + "ok}}").withType(17));
    // The pair s1/d1 comes back as handles, and a later stage on the src handle sends
    // handle{value=s1}.
    script.set(
        op, "connect",
        DirectorAnswer::reply(in + "handle_pair{src{value=s1},dst{value=d1}}}}").withType(17));
    script.set(op, "do_stage", DirectorAnswer::reply(in + "ok}}").withType(17));
    // finish answers with a value for deserializeParams and with different type bits from the
    // other four commands.
    script.set(op, "finish", DirectorAnswer::reply(in + "value=9,ok}}").withType(16));
}

// The element a record wrote under a fresh packet's root.
template <class Write>
std::string written(Write write)
{
    // The packet starts empty, so a record that writes nothing renders as the bare "packet".
    Ref<KRAMessage> packet(TreeBuilder::packet(""));
    KRAMessageIteratorPtr it(packet->newIterator());
    // A write that does not return 0 fails the test here, but its rendering is still returned.
    EXPECT_EQ(0, write(it.get()));
    return TreeBuilder::renderAt(packet.get(), "");
}

// A cursor on the root of a packet holding tree.
struct Parsed {
    // The iterator is made in the body, after the packet exists, so it starts at the packet's
    // root.
    explicit Parsed(const std::string& tree) : packet(TreeBuilder::packet(tree))
    {
        it.reset(packet->newIterator());
    }
    // Declared before it, so the packet is built first and destroyed after the iterator that walks
    // it.
    Ref<KRAMessage> packet;
    KRAMessageIteratorPtr it;
};

} // namespace

TEST(HaulAgentTest, CommandsCarryIndexIdentifierAndFlags)
{
    Ref<TestHWNode> node(new TestHWNode("node7"));
    scriptOperator(node->script(), kSerializer, 7);
    CountingAgent end(node.get(), kSerializer);
    CountingAgent peer(node.get(), kDeserializer);
    // This index travels as index=3 in the target record of init and connect.
    peer.setIndex("3");
    // The connector made from the peer is what init and connect send as their target.
    std::unique_ptr<DRAHaulConnector> peerConnector(peer.createConnectorFromSelf());

    // create goes out before any index is known, so its dst carries only the host, and it goes at
    // priority 3000. The answer's src then sets the index to 7.
    ASSERT_EQ(0, end.create());
    EXPECT_EQ("7", end.getIndex());
    // The chained priority applies to this create only; the commands after it go at priority 0
    // again.
    EXPECT_EQ(0, end.priority(100)->create());
    CountedParams params(3);
    // init sends the peer's target and param{value=3}, then keeps the record and the node.
    EXPECT_EQ(0, end.init(node.get(), peerConnector.get(), &params));
    EXPECT_EQ(&params, end.getParams());
    EXPECT_EQ(node.get(), end.haulNode());
    Ref<DRAHandlePair> pair(end.connect(peerConnector.get()));
    ASSERT_TRUE(pair);
    Ref<DRAHandle> src(pair->getSrc());
    // The stage goes out as do_stage carrying the stage name and the handle's value s1.
    EXPECT_EQ(0, end.callStageWithHandle("copy", src.get()));
    // Progress and log stay on whatever the options say.
    EXPECT_EQ(0, end.progress(false)->log(false)->finish());
    EXPECT_EQ(9, params.value);

    // All six commands share one pipe to one director.
    ASSERT_EQ(1u, node->pipeCount());
    std::vector<FakeDirector::Packet> packets = node->directorAt(0).packets();
    ASSERT_EQ(6u, packets.size());
    const std::string in = "data{drabackup_serializer{";
    const std::string target = "target{address=localhost,serializer_id=drabackup_deserializer,"
                               "index=3}";
    const struct {
        const char* dst;
        int priority;
        std::string data;
    } expected[] = {
        {"dst{host=node7}", 3000, in + "create}}"},
        {"dst{host=node7,index=7}", 100, in + "create}}"},
        {"dst{host=node7,index=7}", 0, in + "init{" + target + ",param{value=3}}}}"},
        {"dst{host=node7,index=7}", 0, in + "connect{" + target + "}}}"},
        {"dst{host=node7,index=7}", 0, in + "do_stage{name=copy,handle{value=s1}}}}"},
        {"dst{host=node7,index=7}", 0, in + "finish}}"},
    };
    // Every command is checked against its row; all must carry the first packet's non-empty id, so
    // the haul uses one message identifier.
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(packets[i].data);
        EXPECT_EQ(expected[i].dst, packets[i].dst);
        EXPECT_EQ(expected[i].priority, packets[i].priority);
        EXPECT_EQ(expected[i].data, packets[i].data);
        // Bit 16 of the type is set on every command, whatever the answer's bits were.
        EXPECT_EQ(16, packets[i].type & 16);
        EXPECT_EQ(1, packets[i].progress);
        EXPECT_EQ(1, packets[i].log);
        EXPECT_FALSE(packets[i].id.empty());
        EXPECT_EQ(packets[0].id, packets[i].id);
    }
}

TEST(HaulAgentTest, FirstCommandWithoutIdentifierOrIndexAndEmptyRecords)
{
    // With an empty node name, no host goes into dst, so the first command's dst is empty.
    Ref<TestHWNode> node(new TestHWNode(""));
    DirectorScript& script = node->script();
    scriptOperator(script, kSerializer, 4);
    // finish now answers a plain ok without a value.
    script.set(kSerializer, "finish", DirectorAnswer::reply("data{drabackup_serializer{ok}}"));
    CountingAgent end(node.get(), nullptr);
    EXPECT_EQ("", end.getId());
    end.setId(std::string(kSerializer));
    CountingAgent peer(node.get(), kDeserializer);
    std::unique_ptr<DRAHaulConnector> peerConnector(peer.createConnectorFromSelf());

    ASSERT_EQ(0, end.create());
    EXPECT_EQ(0, end.init(nullptr, peerConnector.get(), nullptr));
    EXPECT_EQ(0, end.finish()); // no record: a plain ok will do
    std::vector<FakeDirector::Packet> packets = node->directorAt(0).packets();
    ASSERT_EQ(3u, packets.size());
    // There is no host and, before create answers, no index, so dst is empty.
    EXPECT_EQ("", packets[0].dst);
    EXPECT_EQ("dst{index=4}", packets[1].dst);
    EXPECT_EQ("data{drabackup_serializer{init{target{address=localhost,"
              "serializer_id=drabackup_deserializer,index},param}}}",
              packets[1].data);
}

TEST(HaulAgentTest, FailedAndBrokenAnswers)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    DirectorScript& script = node->script();
    CountingAgent end(node.get(), kSerializer);
    CountingAgent peer(node.get(), kDeserializer);
    std::unique_ptr<DRAHaulConnector> peerConnector(peer.createConnectorFromSelf());

    const struct {
        const char* reply;
        int code; // the last error afterwards; 0: not looked at
    } creates[] = {
        {"data{error{code=3302,message=Can't create serializer}}", 3302},
        {"data{drabackup_serializer{ok}}", 0}, // no src/index
        {"", 0},                               // an empty index
    };
    // Every variant fails with -1 and leaves the index empty. The code is checked only where the
    // answer is an error packet.
    for (const auto& c : creates) {
        SCOPED_TRACE(c.reply);
        // An empty reply entry selects a well-formed ok whose src carries an empty index, which
        // create also refuses.
        script.set(
            kSerializer, "create",
            *c.reply
                ? DirectorAnswer::reply(c.reply)
                : DirectorAnswer::reply("data{drabackup_serializer{ok}}").beside("src{index=}"));
        EXPECT_EQ(-1, end.create());
        if (c.code != 0) {
            EXPECT_EQ(c.code, end.getLastError().code);
        }
        EXPECT_EQ("", end.getIndex());
    }

    // A failed init keeps nothing; a failed connect gives no pair.
    script.set(kSerializer, "init", DirectorAnswer::error(400, "Invalid packet: need parameters."));
    CountedParams params;
    // A failed init keeps neither the record nor the node, so both getters return null.
    EXPECT_EQ(-1, end.init(node.get(), peerConnector.get(), &params));
    EXPECT_EQ(400, end.getLastError().code);
    EXPECT_EQ(nullptr, end.getParams());
    EXPECT_EQ(nullptr, end.haulNode());
    // The error answer's code and message become the agent's last error.
    script.set(kSerializer, "connect", DirectorAnswer::error(3306, "Connect failed : no"));
    EXPECT_EQ(nullptr, end.connect(peerConnector.get()));
    EXPECT_EQ(3306, end.getLastError().code);
    EXPECT_STREQ("Connect failed : no", end.getLastErrorStr());
    // A handle_pair with only src gives no pair.
    script.set(kSerializer, "connect",
               DirectorAnswer::reply("data{drabackup_serializer{handle_pair{src{value=s}}}}"));
    EXPECT_EQ(nullptr, end.connect(peerConnector.get()));

    // A peer that is not another proxy's connector is refused unsent.
    DRAHaulConnector local(&peer);
    // A connector made straight from an agent is refused with code -6 before anything is sent.
    EXPECT_EQ(-1, end.init(nullptr, &local, nullptr));
    EXPECT_EQ(-6, end.getLastError().code);
    EXPECT_EQ(nullptr, end.connect(static_cast<DRAHaulConnector*>(nullptr)));
    // Six packets were sent: three creates, one init and two connects. The refused init and the
    // null connect sent nothing.
    EXPECT_EQ(6u, node->directorAt(0).packets().size());
}

TEST(HaulAgentTest, ConnectorTravelsAsAddressOperatorAndIndex)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    CountingAgent end(node.get(), kSerializer);
    end.setIndex("7");
    // The connector writes localhost as address, the wrapped end's id and its index.
    DRAHaulConnectorAgent connector(&end);
    EXPECT_EQ("packet{target{address=localhost,serializer_id=drabackup_serializer,index=7}}",
              written([&](KRAMessageIterator* it) {
                  return DRAHaulConnectorAgent::serialize(&connector, it, idOf("target"));
              }));

    // The operator side builds a proxy of its peer from it.
    Ref<TestHWNode> peerNode(new TestHWNode(""));
    CountingAgent peer(peerNode.get(), nullptr);
    DRAHaulConnectorAgent peerConnector(&peer);
    // A target without index is refused, and the peer keeps its empty id.
    Parsed broken("target{address=far,serializer_id=x}");
    EXPECT_EQ(-1,
              DRAHaulConnectorAgent::deserialize(broken.it.get(), &peerConnector, idOf("target")));
    EXPECT_EQ("", peer.getId());
    Parsed good("target{address=far,serializer_id=drarestore_serializer,index=5}");
    // A full target sets the peer's id and index and renames the peer's node to the address, so
    // both its ID and its name become "far".
    ASSERT_EQ(0, DRAHaulConnectorAgent::deserialize(good.it.get(), &peerConnector, idOf("target")));
    EXPECT_EQ("drarestore_serializer", peer.getId());
    EXPECT_EQ("5", peer.getIndex());
    EXPECT_EQ("far", peerNode->getID());
    EXPECT_EQ("far", peerNode->getName());

    // Without a KRANode the proxy cannot take the address: nothing changes.
    CountingAgent nodeless(nullptr, "a");
    DRAHaulConnectorAgent nodelessConnector(&nodeless);
    // With no node, the same good record fails, and the id "a" and the empty index stay.
    EXPECT_EQ(
        -1, DRAHaulConnectorAgent::deserialize(good.it.get(), &nodelessConnector, idOf("target")));
    EXPECT_EQ("a", nodeless.getId());
    EXPECT_EQ("", nodeless.getIndex());
}

TEST(HaulAgentTest, HandleAndPairRecords)
{
    // A handle agent holds only a name: reading, writing, closing and asking for a read handle all
    // return -1.
    Ref<DRAHandleAgent> handle(new DRAHandleAgent("h"));
    unsigned int done = 0;
    char byte = 0;
    EXPECT_EQ(-1, handle->blockedRead(&byte, 1, &done));
    EXPECT_EQ(-1, handle->blockedWrite(&byte, 1, &done));
    EXPECT_EQ(-1, handle->closeHandle());
    EXPECT_EQ(-1, handle->getReadHandle());

    // Each handle is written as an element holding value=<name>, src first and then dst.
    Ref<DRAHandlePairAgent> pair(new DRAHandlePairAgent("s", "d"));
    EXPECT_EQ("packet{handle_pair{src{value=s},dst{value=d}}}",
              written([&](KRAMessageIterator* it) {
                  return DRAHandlePairAgent::serialize(pair.get(), it, idOf("handle_pair"));
              }));
    Ref<DRAHandlePairAgent> half(new DRAHandlePairAgent);
    half->storeHandles(new DRAHandleAgent("only"), nullptr);
    // A half pair refuses to serialize and writes nothing. The lambda turns that -1 into the 0
    // that written expects, so the packet stays bare.
    EXPECT_EQ("packet", written([&](KRAMessageIterator* it) {
                  return DRAHandlePairAgent::serialize(half.get(), it, idOf("handle_pair")) == -1
                             ? 0
                             : -1;
              }));

    // Reading with only src leaves the pair as it was.
    Parsed onlySrc("handle_pair{src{value=x}}");
    EXPECT_EQ(-1,
              DRAHandlePairAgent::deserialize(onlySrc.it.get(), pair.get(), idOf("handle_pair")));
    Parsed both("handle_pair{src{value=x},dst{value=y}}");
    // With both handles present, the pair's handles are replaced by ones named x and y.
    ASSERT_EQ(0, DRAHandlePairAgent::deserialize(both.it.get(), pair.get(), idOf("handle_pair")));
    Ref<DRAHandle> src(pair->getSrc());
    Ref<DRAHandle> dst(pair->getDst());
    EXPECT_EQ("x", static_cast<DRAHandleAgent*>(src.get())->getName());
    EXPECT_EQ("y", static_cast<DRAHandleAgent*>(dst.get())->getName());
    Parsed noValue("handle{name=z}");
    // A handle element without value is refused, and the handle keeps its name "h".
    EXPECT_EQ(-1, DRAHandleAgent::deserialize(noValue.it.get(), handle.get(), idOf("handle")));
    EXPECT_EQ("h", handle->getName());
}

namespace {

// A remote haul: both ends are proxies; run joins them and runs one stage.
class RemoteControl : public DRAHaulControl {
public:
    explicit RemoteControl(KRANodeGeneric* node) : m_node(node) {}
    // Each call makes a new agent on the control's node, addressed to the serializer operator.
    DRAHaulSerializerBase* makeSerializer() override
    {
        return new CountingAgent(m_node, kSerializer);
    }
    DRAHaulSerializerBase* makeDeserializer() override
    {
        return new CountingAgent(m_node, kDeserializer);
    }
    // start has already run create and init on both ends. run connects the serializer to the
    // deserializer's connector and has the deserializer read from the pair's dst. On success it
    // returns 3, which start passes back.
    int run() override
    {
        auto* serializer = dynamic_cast<CountingAgent*>(getSerializer());
        // Only the serializer sends connect; the deserializer gets the handle from this pair.
        Ref<DRAHandlePair> pair(serializer->connect(getDeserializerConnector()));
        if (!pair)
            return -1;
        Ref<DRAHandle> dst(pair->getDst());
        auto* deserializer = dynamic_cast<CountingAgent*>(getDeserializer());
        return deserializer->callStageWithHandle("read", dst.get()) == 0 ? 3 : -1;
    }

private:
    KRANodeGeneric* m_node;
};

} // namespace

TEST(HaulAgentTest, RemoteHaulThroughTheControl)
{
    Ref<TestHWNode> node(new TestHWNode(""));
    scriptOperator(node->script(), kSerializer, 7);
    // Index 8 for the deserializer is what the serializer's init target carries.
    scriptOperator(node->script(), kDeserializer, 8);
    // Progress reaches the handler set on the control before start.
    node->script().set(kSerializer, "create",
                       DirectorAnswer::reply("data{drabackup_serializer{ok}}")
                           .beside("src{index=7}")
                           .withProgress("data{progress{percent=50}}")
                           .withType(17));
    // The percent=50 progress on the create answer reaches this recorder as the text "50%".
    Ref<ProgressRecorder> progress(new ProgressRecorder);
    RemoteControl control(node.get());
    control.setProgressHandler(progress.get());
    CountedParams srcParams(1);
    CountedParams dstParams(2);

    EXPECT_EQ(3, control.start(node.get(), &srcParams, node.get(), &dstParams));
    EXPECT_EQ((std::vector<std::string>{"50%"}), progress->texts());
    // Both finish answers carry value=9, so the records built with 1 and 2 both end at 9.
    EXPECT_EQ(9, srcParams.value);
    EXPECT_EQ(9, dstParams.value);
    std::vector<FakeDirector::Packet> packets = node->directorAt(0).packets();
    std::string order;
    // Builds e.g. "S.create D.create" from each packet's target and command.
    for (const FakeDirector::Packet& packet : packets)
        order += std::string(order.empty() ? "" : " ") +
                 (packet.target == kSerializer ? "S." : "D.") + packet.command;
    EXPECT_EQ("S.create D.create S.init D.init S.connect D.do_stage S.finish D.finish", order);
    ASSERT_EQ(8u, packets.size());
    // The third packet is the serializer's init: it carries the deserializer's target with index 8
    // and param{value=1}.
    EXPECT_EQ("data{drabackup_serializer{init{target{address=localhost,"
              "serializer_id=drabackup_deserializer,index=8},param{value=1}}}}",
              packets[2].data);
    EXPECT_EQ("data{drabackup_deserializer{do_stage{name=read,handle{value=d1}}}}",
              packets[5].data);
}
