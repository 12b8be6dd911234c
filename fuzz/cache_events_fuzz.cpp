// Fuzz target for the client VE cache's writer: fuzzed bytes taken as a
// sequence of subscription messages handed to a seeded writer, whose
// configuration, alert and node configuration readers are small test forms.
// After each message the cache must hold together: the head's offsets map,
// the VE list is sorted with unique identifiers, and every entry's offsets
// map or are -1. The writer rewrites its cache often on the way.
//
// Input: repeated [target byte, binary packet]; the target byte picks one of
// the four subscription names or another name (value % 5), the packet runs
// as long as its header says.
#include "CacheHookForms.h"
#include "FuzzSupport.h"

#include "lib/vemodel/KRAVECacheWriteAgent.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMsgFactory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const char* const kTargets[] = {"ve_status_subscription", "ve_conf_subscription",
                                "kr_conf_subscription", "alerts_subscription",
                                "other_subscription"};

using kfuzz::check;

bool maps(KRAVMBuf* space, int offset)
{
    return offset == -1 || space->getRecord(offset) != nullptr;
}

void checkCache(KRAVECacheWriteAgent& writer)
{
    KRAVMAccessBufs* bufs = writer.getAccessBufs();
    KRAVECacheHeadType* head = writer.getHead();
    check(bufs != nullptr && head != nullptr, "the writer lost its cache");
    KRAVMBuf* space = bufs->read();
    check(!head->isObsolete(), "the current head is obsolete");
    check(maps(space, head->veList()), "the head's list offset does not map");
    check(maps(space, head->config().offset), "the head's configuration offset does not map");
    KRAVEList list(bufs, head->veList(), nullptr);
    int previous = 0;
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const KRAVEEntry* entry = list.getByIndex(i);
        check(entry != nullptr, "an entry does not map");
        check(i == 0 || entry->veid() > previous, "the list is not sorted and unique");
        previous = entry->veid();
        check(maps(space, entry->configOffset()), "an entry's configuration does not map");
        check(maps(space, entry->alerts()), "an entry's alerts do not map");
    }
}

// A cache as node initialisation leaves it: node configuration, two VEs
// with configurations, statuses and alerts.
void seed(KRAVECacheWriteAgent& writer)
{
    std::unique_ptr<KRAVMAccessBufs> scratch(newInMemoryAccessBufs());
    KRADirectKRConfigPacker node(scratch.get());
    node.setParameter("VE_ROOT", "root");
    writer.updateKRConfig(node);
    KRAVECoreList cores(true);
    for (int veid : {101, 102}) {
        auto* core = new KRAVECore(veid, scratch.get());
        core->setHostname("host");
        core->setStatus(KRAVEStatus(5, 0));
        core->alerts.push_back(kraclientcache::makeAlert("p", 1));
        core->alerts.push_back(kraclientcache::makeAlert("q", 0));
        cores[veid] = core;
    }
    writer.updateVECoreList(cores, 1 | 2 | 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    static kraclientcache::ReaderHooks hooks;
    KRAVECacheWriteAgent* writer = new KRAVECacheWriteAgent(nullptr);
    writer->threshold = 256;
    check(writer->updateAccessBufs() == 0, "no cache");
    seed(*writer);
    checkCache(*writer);
    std::vector<char> bytes(data, data + size);
    size_t at = 0;
    for (int messages = 0; messages < 8 && at + 1 < size; ++messages) {
        const char* target = kTargets[uint8_t(bytes[at]) % 5];
        ++at;
        int length = static_cast<int>(size - at);
        int complete = KRAMessage::isComplete(bytes.data() + at, length);
        if (complete <= 0 || complete > length)
            break;
        KRAMessage* message = KRAMsgFactory::createNew(bytes.data() + at, complete);
        at += size_t(complete);
        if (message == nullptr)
            continue;
        message->setTarget(target);
        writer->handle(message);
        checkCache(*writer);
    }
    writer->destroy();
    return 0;
}
