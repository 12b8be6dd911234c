// Bytes from a director taken as the reply of the service manager, the
// resource allocator or the system operator, read by each of their parsers
// with the cursor on the reply's operator element (the first child of
// data): the service parser in its single and list modes, both allocator
// answers, the node record reader and both traffic-class list readers.
// Invariants: nothing crashes or leaks, the output lists only grow, and the
// allocation keeps its number of entries and every fixed address.
//
// Input: byte 0 seeds the records the parsers start from (bits 0-1: 0 to 3
// address entries; bits 2-4: which of them are fixed); byte 1 chooses the
// class lists' element (bit 0: "iface", else "class") and their required
// flag (bit 1); the rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/clients-monitor/KRANetClassListParser.h"
#include "lib/clients-ve/AllocateResources.h"
#include "lib/clients-ve/KRAGetServicesParser.h"
#include "lib/clients-ve/KRAResourceAnswers.h"
#include "lib/clients-ve/KRAService.h"
#include "lib/clients-ve/KRASystemNode.h"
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
using kfuzz::operatorElement;

void readServices(KRAMessage* reply, uint8_t seed)
{
    KRAService one;
    one.name = "kept";
    KRAMessageIteratorPtr single(operatorElement(reply));
    if (single)
        KRAGetServicesParser(&one).parse(nullptr, single.get());

    std::vector<KRAService> list(seed % 3);
    size_t before = list.size();
    KRAMessageIteratorPtr many(operatorElement(reply));
    if (many)
        KRAGetServicesParser(&list).parse(nullptr, many.get());
    check(list.size() >= before, "the service list shrank");
}

void readAllocations(KRAMessage* reply, uint8_t seed)
{
    int veid = 7;
    KRAMessageIteratorPtr granted(operatorElement(reply));
    if (granted)
        KRAAllocateVEAnswer(&veid).parse(nullptr, granted.get());

    AllocateResources resources;
    for (int i = 0; i < (seed & 3); ++i) {
        AllocateIPResource entry;
        entry.fixed = (seed >> (2 + i)) & 1;
        entry.ip = 0x0a000001u + 4u * unsigned(i);
        resources.ips.push_back(entry);
    }
    AllocateResources before = resources;
    KRAMessageIteratorPtr pool(operatorElement(reply));
    if (pool)
        KRAAllocateAnswer(veid, &resources).parse(nullptr, pool.get());
    check(resources.ips.size() == before.ips.size(), "the entries changed in number");
    for (size_t i = 0; i < resources.ips.size(); ++i) {
        check(resources.ips[i].fixed == before.ips[i].fixed, "an entry changed its kind");
        if (resources.ips[i].fixed)
            check(resources.ips[i].ip == before.ips[i].ip, "a fixed address changed");
    }
}

void readNode(KRAMessage* reply)
{
    KRASystemNode node;
    node.password = "old";
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at)
        return;
    kraMessageGetValue(at.get(), &node, 1008); // node
    KRAValueSerializer<KRASystemNode>().getValue(at.get(), &node);
}

template <class K>
void readClasses(KRAMessage* reply, uint8_t seed, uint8_t choice)
{
    typedef KRANetClassListParser<K, KRANetClass<K>> Parser;
    std::vector<KRANetClass<K>> list(seed % 2);
    size_t before = list.size();
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at)
        return;
    int element = (choice & 1) ? KRA_NETCLASS_IFACE : 1094; // iface or class
    Parser(list, element, (choice & 2) != 0, &Parser::parseInfo).parse(nullptr, at.get());
    check(list.size() >= before, "the class list shrank");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 2);
    if (!reply)
        return 0;
    readServices(reply, data[0]);
    readAllocations(reply, data[0]);
    readNode(reply);
    readClasses<int>(reply, data[0], data[1]);
    readClasses<std::string>(reply, data[0], data[1]);
    reply->destroy();
    return 0;
}
