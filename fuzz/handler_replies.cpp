// Bytes from a director taken as the answers to every step of the two
// multi-step client operations: a VE creation (createVPS of the VE action
// client) and a VE or template migration (migrate of the hardware-node
// client). The node's connections keep every packet; each step request, in
// the order posted, is answered by the next record of the input: a reply
// packet, an error reply, or a dropped link. When the input runs out, the
// requests still open end as if their link dropped. Invariants: nothing
// crashes or leaks; the caller's handler hears exactly one finish, after
// exactly one outcome; no step request is posted after the operation
// finished.
//
// Input: byte 0 chooses the operation (bit 0: migration instead of
// creation; bit 1: creation with addresses on a node with a master, or the
// template form of migration; bit 2: creation with application templates
// and a start, or a migration with force and remove 0; bit 3: the node's
// agent configuration is stored before the creation). Then records, each a
// kind byte (mod 3): 0 followed by one complete reply packet, 1 followed by
// a 16-bit error code (little-endian), 2 alone (the link drops).
#include "FuzzSupport.h"
#include "NodeFuzzSupport.h"

#include "connection/KRAAsyncConnection.h"
#include "connection/KRATaskHandler.h"
#include "connection/KRATaskId.h"
#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRAVEActionAgent.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::KeepingNode;
using kfuzz::OutcomeHandler;
using kfuzz::Posted;

// Starts the chosen operation for handler on node.
void startOperation(KeepingNode* node, OutcomeHandler* handler, uint8_t choice, int* veid,
                    KRAVEConfig* config, KRAOffsetArray<KRAIPAddress>* ips, bool* created)
{
    bool migration = choice & 1;
    bool second = choice & 2;
    bool third = choice & 4;
    if (!migration) {
        if (second)
            config->ipAddresses.push_back(KRAIPAddress("10.0.0.1", nullptr));
        if (third) {
            config->setOSTemplate(KRATemplate(".base", nullptr));
            config->templates.push_back(KRATemplate("a", "1"));
        }
        config->setHostname("ve$VEID");
        KRAVEActionAgent vem(node);
        vem.async(handler, nullptr)->progress(true);
        vem.createVPS(veid, false, *config, "secret", ips, created, false, third);
        return;
    }
    KRAHWMAgent hwm(node);
    hwm.async(handler, nullptr)->log(true);
    if (second) {
        KRAOffsetArray<KRATemplate> templates;
        templates.push_back(KRATemplate("gentoo", "7"));
        hwm.migrate("node2", templates, third, false, third ? 0 : -1);
    } else {
        hwm.migrate("node2", {{101, 201}}, third, false, third ? 0 : -1, "online");
    }
}

void storeConfiguration(KeepingNode* node)
{
    KRAMessage* tree = KRAMsgFactory::createNew();
    if (!tree)
        return;
    KRAMessageIteratorPtr cursor(tree->create("packet") == 0 ? tree->newIterator() : nullptr);
    bool built = cursor != nullptr;
    for (const char* name : {"data", "global", "configuration", "master"})
        built = built && cursor->newChild(name, "") == 0;
    if (built)
        cursor->putValue(std::string("m1"), "id");
    KRAConfiguration* configuration = new KRAConfiguration(tree);
    node->setKRAConfiguration(configuration, 1);
    configuration->destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16))
        return 0;
    uint8_t choice = data[0];
    auto posted = std::make_shared<Posted>();
    KeepingNode* node = new KeepingNode(posted, "127.0.0.1");
    if (choice & 8)
        storeConfiguration(node);
    OutcomeHandler* handler = new OutcomeHandler(*posted);
    handler->copy(); // the test's own; the finish drops the operation's
    int veid = 0;
    bool created = false;
    KRAOffsetArray<KRAIPAddress> ips;
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    check(config != nullptr, "no configuration record");
    startOperation(node, handler, choice, &veid, config.get(), &ips, &created);

    kfuzz::answerSteps(*posted, data, size);
    handler->checkOneEnd(*posted);
    handler->destroy();
    posted.reset();
    node->destroy();
    return 0;
}
