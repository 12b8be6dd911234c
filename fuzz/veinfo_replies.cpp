// Bytes from a director taken as a reply of the VE information client's
// operators and read by each of its answer parsers with the cursor on the
// operator element (the first child of data): the ve_info and alert
// answers into a list of three VEs, the alert reader on its own, and the
// traffic, resource-counter, script, grace-period, quota-limits and
// validation readers. Invariants: nothing crashes or leaks; a VE kept
// outside the list is never touched; the appended lists only grow; the
// resource-counter record changes only when its reader succeeded.
//
// Input: byte 0 bit 0 chooses the text form of the message (else binary);
// bit 1 lets QoS names resolve through a node's vocabulary (else there is
// no node); the rest is the reply.
#include "FuzzSupport.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/clients-ve/KRAVEInfoAnswers.h"
#include "lib/clients-ve/KRAVEInfoRecords.h"
#include "lib/request/KRANode.h"
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVECoreList.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "msg/KRABinary.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

const char kVocabulary[] =
    "<packet><data><system><category><id>qos</id></category>"
    "<parameter><id>vocversion</id><data>veinfo-fuzz</data></parameter>"
    "<parameter><id>KMEMSIZE</id><category>qos</category><complex>2</complex></parameter>"
    "<parameter><id>NUMPROC</id><category>qos</category></parameter>"
    "</system></data></packet>";

// A node that offers only its vocabulary.
class VocabularyNode : public KRANode {
public:
    VocabularyNode() : KRANode("fuzz"), m_voc(new KRAVOCLocal)
    {
        std::string text(kVocabulary);
        KRABinary* message = new KRABinary;
        if (message->fromText(&text[0], nullptr) == 0) {
            m_voc->reset(message);
            KRAQOSList::initIndexMap(*m_voc);
        } else {
            message->destroy();
        }
    }
    const KRAVOC* getVocabulary() override { return m_voc->copy(); }
    KRAVEAccess* getVEAccess() override { return nullptr; }
    KRAVECacheWriteAgent* getCurrentCacheWriter() override { return nullptr; }
    KRAConfigurationIterator* getKRAConfiguration() override { return nullptr; }
    KRAAsyncConnection* getAsyncConnection(bool) override { return nullptr; }
    KRASyncConnection* getSyncConnection(bool) override { return nullptr; }
    int addTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    int delTimeoutHandler(KRATimeoutHandler*) override { return -1; }
    std::string getAgentAddress() override { return std::string(); }

protected:
    ~VocabularyNode() override { m_voc->destroy(); }

private:
    KRAVOCLocal* m_voc;
};

// Three listed VEs and one kept aside, in a space of their own.
struct VEs {
    VEs() : bufs(newInMemoryAccessBufs()), list(true), aside(104, bufs.get())
    {
        for (int id : {101, 102, 103})
            list[id] = new KRAVECore(id, bufs.get());
        aside.setHostname("aside");
        aside.setStatus(KRAVEStatus(5, 0));
    }
    void checkAside()
    {
        check(aside.state == 5 && aside.transition == 0, "a VE outside the list changed state");
        check(aside.getHostname() && std::string(aside.getHostname()) == "aside",
              "a VE outside the list changed its configuration");
        check(aside.alerts.size() == 0, "a VE outside the list received alerts");
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRAVECoreList list;
    KRAVECore aside;
};

void readVELists(KRAMessage* reply, KRANode* node)
{
    VEs ves;
    KRAMessageIteratorPtr info(operatorElement(reply));
    if (info)
        KRAGetVEInfoParser(&ves.list, node).parse(nullptr, info.get());
    KRAMessageIteratorPtr alerts(operatorElement(reply));
    if (alerts)
        KRAGetVEAlertsParser(&ves.list, node).parse(nullptr, alerts.get());
    ves.checkAside();

    KRAOffsetArray<KRAQOSAlert> list;
    KRAMessageIteratorPtr alone(operatorElement(reply));
    if (alone)
        KRAVEInfoAgent::parseVEAlerts(alone.get(), list, node);
}

void readPerVE(KRAMessage* reply)
{
    KRANetInfo net;
    KRAMessageIteratorPtr netCursor(operatorElement(reply));
    if (netCursor)
        KRANetInfoParser(net).parse(nullptr, netCursor.get());

    KRAUBCInfo ubc;
    ubc.veid = -7;
    ubc.counters.resize(1);
    KRAMessageIteratorPtr ubcCursor(operatorElement(reply));
    if (ubcCursor && KRAUBCInfoParser(ubc).parse(nullptr, ubcCursor.get()) != 0)
        check(ubc.veid == -7 && ubc.counters.size() == 1, "a broken counter report was stored");

    std::vector<KRAVEScript> scripts(1);
    KRAMessageIteratorPtr scriptCursor(operatorElement(reply));
    if (scriptCursor)
        KRAVEScriptListParser(scripts).parse(nullptr, scriptCursor.get());
    check(!scripts.empty(), "the script list shrank");

    KRAUGIDQuotaGracePeriod grace;
    KRAMessageIteratorPtr graceCursor(operatorElement(reply));
    if (graceCursor)
        KRAUGIDQuotaGracePeriodParser(grace).parse(nullptr, graceCursor.get());

    KRAUGIDQuotaLimits limits;
    KRAMessageIteratorPtr limitsCursor(operatorElement(reply));
    if (limitsCursor)
        KRAUGIDQuotaLimitsParser(limits).parse(nullptr, limitsCursor.get());

    std::vector<KRAVEValidation> validations(1);
    KRAMessageIteratorPtr validationCursor(operatorElement(reply));
    if (validationCursor)
        KRAVEValidationListParser(validations).parse(nullptr, validationCursor.get());
    check(!validations.empty(), "the validation list shrank");
}

KRAMessage* messageOf(const uint8_t* data, size_t size)
{
    if (!(data[0] & 1))
        return kfuzz::messageFromBytes(data, size, 1);
    std::vector<char> bytes(data + 1, data + size);
    bytes.push_back('\0');
    KRABinary* text = new KRABinary;
    if (text->fromText(bytes.data(), nullptr) == 0)
        return text;
    text->destroy();
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    KRAMessage* reply = messageOf(data, size);
    if (!reply)
        return 0;
    static VocabularyNode* node = new VocabularyNode;
    readVELists(reply, (data[0] & 2) ? node : nullptr);
    readPerVE(reply);
    reply->destroy();
    return 0;
}
