// Bytes from a director taken as the reply of the hardware-node operator,
// read by each of its parsers with the cursor on the reply's operator
// element (the first child of data): the node configuration reader into a
// fresh packer, the VE identifier list, sample and split configurations,
// ssh keys, disks, system, network, traffic settings and redirect
// services. Invariants: nothing crashes or leaks, and every list, set and
// map the parsers add to only grows.
//
// Input: byte 0 seeds how many entries the lists start with (bits 0-1) and
// which VE identifiers the set holds (bits 2-3); byte 1 is reserved; the
// rest is the reply packet.
#include "FuzzSupport.h"
#include "common/IDRangeArray.h"
#include "lib/clients-ve/KRAHNPartition.h"
#include "lib/clients-ve/KRAHWMAgent.h"
#include "lib/clients-ve/KRAHWMAnswers.h"
#include "lib/clients-ve/KRAHWMInfoParsers.h"
#include "lib/clients-ve/KRAKRNet.h"
#include "lib/clients-ve/KRAKRNetParser.h"
#include "lib/clients-ve/KRANetwork.h"
#include "lib/clients-ve/KRARedirectService.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "lib/request/KRASshKeys.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

// Runs parser on a fresh cursor at the operator element.
void parseReply(KRAMessage* reply, KRARequestComplexAnswer& parser)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (at)
        parser.parse(nullptr, at.get());
}

void readNodeConfiguration(KRAMessage* reply)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    if (!bufs)
        return;
    KRADirectKRConfigPacker packer(bufs.get());
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (at)
        KRAHWMAgent::parseKRConfig(at.get(), packer);
    KRADirectKRConfigPacker answered(bufs.get());
    KRAKRConfigParser parser(&answered);
    parseReply(reply, parser);
}

void readIdentifiers(KRAMessage* reply, uint8_t seed)
{
    IDRangeArray ids;
    if (seed & 4)
        ids.insert(101);
    if (seed & 8)
        ids.insert(200u, 300u);
    IDRangeArray before = ids;
    KRAGetVEIDListParser parser(&ids);
    parseReply(reply, parser);
    check(ids.contain(before), "the identifier set lost an identifier");
}

void readConfigurations(KRAMessage* reply, uint8_t seed)
{
    vptr_map<std::string, KRAVEConfig> samples;
    for (int i = 0; i < (seed & 3); ++i)
        samples["kept" + std::to_string(i)] = KRAVEAccess::newVEConfig();
    size_t before = samples.size();
    KRASampleVEConfigMapParser parser(samples, nullptr);
    parseReply(reply, parser);
    check(samples.size() >= before, "the sample map shrank");

    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    if (!config)
        return;
    KRASplitConfParser split(*config, nullptr);
    parseReply(reply, split);
}

void readNodeRecords(KRAMessage* reply, uint8_t seed)
{
    KRASshKeys keys;
    KRAGetSshKeysAnswer keysParser(&keys);
    parseReply(reply, keysParser);

    std::vector<KRAHNPartition> partitions(seed & 3);
    KRAHNPartitionListParser disk(partitions);
    parseReply(reply, disk);
    check(partitions.size() >= size_t(seed & 3), "the partition list shrank");

    KRASystemInfo info;
    KRASystemInfoParser system(info);
    parseReply(reply, system);

    KRANetwork network;
    network.nameservers.resize(seed & 3);
    network.interfaces.resize(seed & 3);
    KRANetworkParser networkParser(network);
    parseReply(reply, networkParser);
    check(network.nameservers.size() >= size_t(seed & 3), "the name servers shrank");
    check(network.interfaces.size() >= size_t(seed & 3), "the interfaces shrank");
}

void readTraffic(KRAMessage* reply, uint8_t seed)
{
    size_t count = seed & 3;
    KRAKRNet net;
    net.interfaces.resize(count);
    net.ranges.resize(count);
    net.classes.resize(count);
    KRAKRNetParser parser(net);
    parseReply(reply, parser);
    check(net.interfaces.size() >= count && net.ranges.size() >= count &&
              net.classes.size() >= count,
          "a traffic list shrank");

    std::vector<KRARedirectService> services(count);
    KRAGetRedirectParser redirect(&services);
    parseReply(reply, redirect);
    check(services.size() >= count, "the redirect services shrank");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 2);
    if (!reply)
        return 0;
    readNodeConfiguration(reply);
    readIdentifiers(reply, data[0]);
    readConfigurations(reply, data[0]);
    readNodeRecords(reply, data[0]);
    readTraffic(reply, data[0]);
    reply->destroy();
    return 0;
}
