// Bytes from a serializer operator taken as the answer to a haul command,
// with the cursor on the operator's element under data (or on data, or the
// root, when the answer has none): the create, connect and finish answer
// parsers (finish with a record of one number and one text), and the reading
// of the connector, the stream handle and the handle pair, each at the
// cursor and in its usual element. Invariants: nothing crashes or leaks, and
// a read that fails leaves its target as it was.
#include "FuzzSupport.h"
#include "lib/haul/DRAConnectSerializerParser.h"
#include "lib/haul/DRACreateSerializerParser.h"
#include "lib/haul/DRAFinishSerializerParser.h"
#include "lib/haul/DRAHandleAgent.h"
#include "lib/haul/DRAHandlePairAgent.h"
#include "lib/haul/DRAHaulConnectorAgent.h"
#include "lib/haul/DRAHaulSerializerBaseAgent.h"
#include "lib/haul/DRAHaulSerializerBaseParams.h"
#include "lib/request/KRALocalNode.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

// Dictionary numbers of the elements read.
constexpr int kValue = 1018;
constexpr int kName = 1026;
constexpr int kTarget = 1401;
constexpr int kHandlePair = 1768;
constexpr int kHandle = 1769;

struct Record : DRAHaulSerializerBaseParams {
    int value = -1;
    std::string name = "unset";
};

// Reads value and name together: both or neither.
class RecordAgent : public DRAHaulSerializerBaseAgent {
public:
    explicit RecordAgent(KRANodeGeneric* node) : DRAHaulSerializerBaseAgent(node, "op") {}
    int serializeParams(DRAHaulSerializerBaseParams*, KRAMessageIterator*) override { return 0; }
    int deserializeParams(KRAMessageIterator* it, DRAHaulSerializerBaseParams* params) override
    {
        int value = 0;
        std::string name;
        if (it->getValue(&value, kValue) != 0 || it->getValue(&name, kName) != 0)
            return -1;
        Record* record = static_cast<Record*>(params);
        record->value = value;
        record->name = name;
        return 0;
    }
};

std::string nameOf(DRAHandle* handle)
{
    std::string name = handle ? static_cast<DRAHandleAgent*>(handle)->getName() : "(none)";
    if (handle)
        handle->destroy();
    return name;
}

std::string namesOf(DRAHandlePairAgent* pair)
{
    return nameOf(pair->getSrc()) + "/" + nameOf(pair->getDst());
}

void parsers(KRAMessageIterator* at)
{
    KRALocalNode* node = new KRALocalNode("node");
    {
        RecordAgent agent(node);
        agent.setIndex("3");
        DRACreateSerializerParser create(&agent);
        if (create.parse(nullptr, at) != 0)
            check(agent.getIndex() == "3", "a failed create answer changed the index");
        else
            check(!agent.getIndex().empty(), "an empty index was taken");

        Record* record = new Record;
        agent.setParams(record);
        DRAFinishSerializerParser finish(&agent);
        if (finish.parse(nullptr, at) != 0)
            check(record->value == -1 && record->name == "unset",
                  "a failed finish changed the record");

        DRAHandlePairAgent* pair = new DRAHandlePairAgent("a", "b");
        {
            DRAConnectSerializerParser connect(pair);
            if (connect.parse(nullptr, at) != 0)
                check(namesOf(pair) == "a/b", "a failed connect answer changed the pair");
        }
        pair->destroy();

        for (int id : {0, kTarget}) {
            DRAHaulConnectorAgent connector(&agent);
            std::string before = agent.getId() + "|" + agent.getIndex() + "|" + node->getID() +
                                 "|" + node->getName();
            if (DRAHaulConnectorAgent::deserialize(at, &connector, id) != 0)
                check(before == agent.getId() + "|" + agent.getIndex() + "|" + node->getID() + "|" +
                                    node->getName(),
                      "a failed connector read changed the proxy");
        }
    }
    node->destroy();

    for (int id : {0, kHandle}) {
        DRAHandleAgent* handle = new DRAHandleAgent("h");
        if (DRAHandleAgent::deserialize(at, handle, id) != 0)
            check(handle->getName() == "h", "a failed handle read changed the name");
        handle->destroy();
    }
    for (int id : {0, kHandlePair}) {
        DRAHandlePairAgent* pair = new DRAHandlePairAgent;
        if (DRAHandlePairAgent::deserialize(at, pair, id) != 0)
            check(namesOf(pair) == "(none)/(none)", "a failed pair read changed the pair");
        pair->destroy();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size);
    if (!reply)
        return 0;
    {
        KRAMessageIteratorPtr at(reply->newIterator());
        if (at && at->seek("/") == 0) {
            // The operator's element, as the request hands it to a parser.
            if (at->seek("data") == 0)
                at->firstChild();
            parsers(at.get());
        }
    }
    reply->destroy();
    return 0;
}
