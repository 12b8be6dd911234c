// Bytes from a director taken as an answer of the backup operator, read with
// the cursor on the reply's operator element (the first child of data): the
// backup list parser with and without a list, the stored configuration
// parser with and without a node, the configuration parameters and the
// node id parsers, and the list filter reader at the cursor and from a
// child. Invariants: nothing crashes or leaks, and every list only grows.
//
// Input: byte 0 seeds how many entries the lists start with (bits 0-1) and
// chooses the list filter's element (bit 2: "options", else the operator
// element itself); the rest is the reply packet.
#include "FuzzSupport.h"
#include "NodeFuzzSupport.h"
#include "lib/clients-backup/KRABackupAgent.h"
#include "lib/clients-backup/KRABackupRecords.h"
#include "lib/clients-backup/KRAVEBackupListFilter.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

const int kOptions = 1260;

void readBackups(KRAMessage* reply, uint8_t seed)
{
    std::vector<KRAVEBackup> list(seed & 3);
    size_t count = list.size();
    kfuzz::parseAtOperator(reply, KRABackupVEsParser(&list));
    check(list.size() >= count, "the backup list shrank");
    kfuzz::parseAtOperator(reply, KRABackupVEsParser(nullptr));
}

void readConfiguration(KRAMessage* reply)
{
    auto posted = std::make_shared<kfuzz::Posted>();
    KRANode* node = new kfuzz::KeepingNode(posted, "127.0.0.1");
    for (KRANode* with : {static_cast<KRANode*>(nullptr), node}) {
        std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
        if (!config)
            break;
        kfuzz::parseAtOperator(reply, KRABackupAgent::KRAVEConfigParser(*config, with));
    }
    node->destroy();
}

void readParameters(KRAMessage* reply, uint8_t seed)
{
    KRABackupAgent::Parameters parameters(seed & 3);
    size_t count = parameters.size();
    kfuzz::parseAtOperator(reply, KRABackupAgent::KRABackupConfigParser(parameters));
    check(parameters.size() >= count, "the parameter list shrank");
    std::string id;
    kfuzz::parseAtOperator(reply, KRABackupAgent::KRANodeIDParser(id));
}

void readFilter(KRAMessage* reply, uint8_t seed, int element)
{
    for (int id : {0, element}) {
        KRAMessageIteratorPtr at(operatorElement(reply));
        if (!at)
            return;
        KRAVEBackupListFilter filter;
        filter.ids.resize(seed & 3);
        size_t count = filter.ids.size();
        KRABackupAgent::deserializeListFilter(at.get(), &filter, id);
        check(filter.ids.size() >= count, "the filter's ids shrank");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kfuzz::readSeededReply(data, size, [](KRAMessage* reply, uint8_t seed) {
        readBackups(reply, seed);
        readConfiguration(reply);
        readParameters(reply, seed);
        readFilter(reply, seed, (seed & 4) ? kOptions : 0);
    });
}
