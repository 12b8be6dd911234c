// Bytes from a peer taken twice: as an agent configuration (a fixed list of
// path reads and writes, with and without creation, the cluster section's
// reads and edits, and writing the configuration into another message), and
// as a reply to the cluster client (the five answer parsers and the range
// list readers, on the reply's result element). Invariants: nothing
// crashes or leaks, and the output containers only grow (what they held
// before stays).
#include "FuzzSupport.h"
#include "common/AutoDestroy.h"
#include "common/IDRangeArray.h"
#include "lib/request/KRAConfiguration.h"
#include "lib/request/KRAConfigurationIterator.h"
#include "lib/request/KRAGlobalAnswers.h"
#include "lib/request/KRAGlobalConfig.h"
#include "lib/request/KRAResourceParse.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kfuzz::check;

// Runs a fixed list of path reads on the iterator and ignores their results, so only crashes and
// leaks count. The paths mix the root, absolute and relative forms, a doubled slash and the empty
// path. Child and sibling moves run only where seek succeeded, and seekUp climbs back after them.
void pathWork(KRAConfigurationIterator* it)
{
    static const char* const kPaths[] = {
        "/", "/global/id", "global/map/node/host", "/vem", "/global//cluster/", "node/id", "id",
        ""};
    std::string text;
    int number = 0;
    for (const char* path : kPaths) {
        it->getValue(&text, path);
        it->getValue(&number, path);
        it->getValueBase64(&text, path);
        it->seekPresence(path);
        if (it->seek(path) == 0) {
            it->firstChild();
            it->nextSibling("node");
            it->firstChild("node");
            it->seekUp();
        }
    }
    // The edits sit between savePath and restorePath. They write to absolute and relative paths
    // that may not exist yet, and a base64 value holding a NUL byte.
    it->savePath();
    it->putValue("x", "/global/master/id");
    it->putValue(7, "global/map/node/id");
    it->putValueBase64(std::string("\0\1", 2), "/dbm/key");
    it->newChild("node");
    it->deleteFromChild();
    it->restorePath();
    it->seekRoot();
}

void clusterWork(KRAConfiguration* configuration)
{
    KRAGlobalConfig global(configuration);
    std::string text;
    global.getNodeId(&text);
    global.getMaster(&text);
    global.isMaster();
    // Seeded with "kept", so a getCluster that clears the set instead of adding to it fails the
    // check below.
    std::set<std::string> ids = {"kept"};
    global.getCluster(ids);
    check(ids.count("kept") == 1, "the cluster ids lost an entry");
    KRAGlobalConfig::NodeMap map;
    global.getMapping(map, nullptr);
    global.getNodeAddress("na", &text);
    global.findClient("ha", &text);
    // Edits follow the reads and reuse the names "na" and "nb". They remove a name that may be
    // absent and delete a client just mapped, and masterness is unset, set, then its master
    // deleted.
    global.setMapping("na", "hb");
    global.removeMapping("nb");
    global.addClientNode("nc");
    global.delClientNode("na");
    global.unsetMasterness();
    global.setMasterness();
    global.delMaster();
}

void asConfiguration(KRAMessage* message)
{
    // The configuration is built on message->copy(false) rather than on the message, which asReply
    // reads next. It is released by destroy at the end.
    KRAConfiguration* configuration = new KRAConfiguration(message->copy(false));
    std::unique_ptr<KRAConfigurationIterator> it(configuration->getIterator());
    if (it)
        pathWork(it.get());
    clusterWork(configuration);
    // The configuration is written out only when a fresh message gets a "packet" root and an
    // iterator; otherwise that step is skipped.
    auto_destroy<KRAMessage> out(KRAMsgFactory::createNew());
    if (out.get() && out->create("packet") == 0) {
        KRAMessageIteratorPtr outIt(out->newIterator());
        if (outIt)
            configuration->saveToMessage(outIt.get());
    }
    configuration->destroy();
}

// Runs parse on a fresh cursor at where.
template <class Parse>
void onCursor(KRAMessageIterator* where, Parse parse)
{
    // Each parser gets its own new iterator at the same spot, so one that moves its cursor does
    // not change where the next one starts.
    KRAMessageIteratorPtr it(where->newIterator());
    if (it)
        parse(it.get());
}

void asReply(KRAMessage* message)
{
    KRAMessageIteratorPtr result(message->newIterator());
    // Packets without a /data element skip every answer parser.
    if (!result || result->seek("/data") != 0)
        return;
    result->firstChild(); // the operator's element when there is one

    // Each output starts with one entry (server 1, an empty domain), so a parser that clears its
    // output fails the check.
    std::set<unsigned int> nameservers = {1};
    std::vector<std::string> domains(1);
    onCursor(result.get(), [&](KRAMessageIterator* it) {
        KRAGetNetConfigAnswer(&nameservers, &domains).parse(nullptr, it);
    });
    check(nameservers.count(1) == 1 && domains.size() >= 1, "net config shrank");

    // The pools start holding ids 5 and 9, and the check fails if parsing drops them.
    IDRangeArray ves(5, 5);
    IDRangeArray ips(9, 9);
    onCursor(result.get(), [&](KRAMessageIterator* it) {
        KRAGetPoolConfigAnswer(&ves, &ips).parse(nullptr, it);
    });
    check(ves.contain(5) && ips.contain(9), "a pool shrank");

    std::vector<KRANodeAllocateInfo> allocated(1);
    onCursor(result.get(), [&](KRAMessageIterator* it) {
        // This answer parser must return 0 on any input, unlike the others, whose results are
        // ignored.
        check(KRAGetAllocatedAnswer(&allocated).parse(nullptr, it) == 0,
              "allocations are never broken");
    });
    std::vector<KRAClientNode> clients(1);
    onCursor(result.get(),
             [&](KRAMessageIterator* it) { KRAGetClientsAnswer(&clients).parse(nullptr, it); });
    std::vector<KRAClientNodeConflict> conflicts(1);
    onCursor(result.get(),
             [&](KRAMessageIterator* it) { KRAGetConflictsAnswer(&conflicts).parse(nullptr, it); });
    check(allocated.size() >= 1 && clients.size() >= 1 && conflicts.size() >= 1, "a list shrank");

    // The range readers run at the cursor itself (empty path) and at three nested paths; a path
    // that does not seek is skipped. Both readers add to one array seeded with 3 and 4.
    for (const char* list : {"", "config/ve_pool", "config/ip_pool", "node/ve/ip_pool"}) {
        KRAMessageIteratorPtr it(result->newIterator());
        if (!it || it->seek(list) != 0)
            continue;
        IDRangeArray read(3, 4);
        KRAResourceParse::getVERangeList(it.get(), read);
        KRAResourceParse::getIPRangeList(it.get(), read);
        check(read.contain(3, 4), "a range list reader dropped ids");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 1 MiB are dropped to bound the time spent on each run.
    if (size > (1 << 20))
        return 0;
    std::vector<char> bytes(data, data + size);
    int length = int(bytes.size());
    // isComplete yields the packet's length from its header; a result of zero or less, or one past
    // the buffer, drops the input, and bytes after the packet are ignored.
    int complete = KRAMessage::isComplete(bytes.data(), length);
    if (complete <= 0 || complete > length)
        return 0;
    auto_destroy<KRAMessage> message(KRAMsgFactory::createNew(bytes.data(), complete));
    if (!message.get())
        return 0;
    asConfiguration(message.get());
    asReply(message.get());
    return 0;
}
