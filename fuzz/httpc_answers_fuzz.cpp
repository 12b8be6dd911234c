// Bytes from a director taken as the answer of the web-server configuration,
// network service or FTP configuration operator, with the cursor on the
// operator element (the first child of data): a read tree with and without a
// transaction counter, the answer of a change, a configuration test, a
// service list and FTP settings. Invariants: nothing crashes or leaks, every
// result is 0 or -1, trees and lists only grow, and a counter's count never
// goes below 0.
//
// Input: byte 0 seeds the records the parsers start from; the rest is the
// reply packet.
#include "FuzzSupport.h"
#include "lib/clients-services/KRAFTPCAnswers.h"
#include "lib/clients-services/KRAFTPConfig.h"
#include "lib/clients-services/KRAHTTPCAgent.h"
#include "lib/clients-services/KRAHTTPCAnswers.h"
#include "lib/clients-services/KRAHTTPCRecords.h"
#include "lib/clients-services/KRAHTTPCTree.h"
#include "lib/clients-services/KRANBHAnswers.h"
#include "lib/clients-services/KRANBHService.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

typedef KRAHTTPCAgent::TransactionCmdCounter Counter;

int run(KRAMessage* reply, KRARequestComplexAnswer& parser)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    return parser.parse(nullptr, at.get());
}

void checkResult(int result, const char* what)
{
    check(result == 0 || result == -1, what);
}

// Items in a tree, counted through every level.
size_t itemsOf(const KRAHTTPCTree& tree)
{
    size_t items = tree.directives.size();
    for (const KRAHTTPCSection* section : tree.sections)
        items += 1 + itemsOf(section->tree);
    return items;
}

// A tree holding seed % 3 sections (one with a directive) and a directive.
void seedTree(KRAHTTPCTree& tree, uint8_t seed)
{
    for (int i = 0; i < seed % 3; ++i) {
        KRAHTTPCSection* section = new KRAHTTPCSection;
        section->tree.directives.push_back(new KRAHTTPCDirective);
        tree.sections.push_back(section);
    }
    tree.directives.push_back(new KRAHTTPCDirective);
}

// Two commands of one transaction read the same answer on one counter.
void readStamped(KRAMessage* reply, uint8_t seed)
{
    for (bool counted : {false, true}) {
        Counter* counter = counted ? new Counter : nullptr;
        int stamp = seed;
        KRAHTTPCTree tree;
        seedTree(tree, seed);
        size_t before = itemsOf(tree);
        {
            KRAHTTPCTreeParser read(stamp, tree, counter);
            KRAHTTPCOKParser changed(stamp, counter);
            checkResult(run(reply, read), "tree parser result");
            checkResult(run(reply, changed), "ok parser result");
            // A parser asked twice lowers the count once.
            checkResult(run(reply, changed), "ok parser result, again");
            check(!counter || counter->count >= 0, "the counter went below 0");
        }
        check(itemsOf(tree) >= before, "the tree shrank");
        check(tree.sections.size() >= size_t(seed % 3), "the sections shrank");
        if (counter)
            counter->destroy();
    }
}

void readOthers(KRAMessage* reply, uint8_t seed)
{
    KRAHTTPCValidate result;
    KRAHTTPCValidateParser validate(result);
    checkResult(run(reply, validate), "validate parser result");

    std::vector<KRANBHService> services(seed % 2);
    KRAGetNBHServicesParser list(&services);
    checkResult(run(reply, list), "service list result");
    check(services.size() >= size_t(seed % 2), "the service list shrank");

    KRAFTPConfig config;
    KRAFTPConfigParser settings(config);
    checkResult(run(reply, settings), "ftp settings result");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 1);
    if (!reply)
        return 0;
    KRAMessageIteratorPtr probe(operatorElement(reply));
    if (probe) {
        readStamped(reply, data[0]);
        readOthers(reply, data[0]);
    }
    probe.reset();
    reply->destroy();
    return 0;
}
