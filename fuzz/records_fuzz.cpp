// Fuzz target for configuration records and the VE list: the input becomes
// the first block of an in-memory space, as a mapped VE cache file would be,
// and the six words of its first record (offset 4, where a cache keeps its
// head) name the offsets of a VE configuration, a node configuration, a raw
// configuration and a VE list, and a range of VE identifiers. Every getter is called, the list is walked with every filter
// and with the range, and everything is stored into fresh spaces.

#include "FuzzSupport.h"
#include "SpaceFuzzSupport.h"
#include "lib/vemodel/KRAQOSDefinitionMap.h"
#include "lib/vemodel/KRARawConfig.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using kfuzz::check;

// Reads every byte of a loaded text, so one running past the space is
// caught by the sanitizer.
size_t touch(const char* text)
{
    // A null text counts as length zero, so a getter that returns nothing passes; any other text
    // is read up to its terminator.
    return text == nullptr ? 0 : strlen(text);
}

// Sums item over every element from begin() to end(), counting the steps taken.
template <class List, class Touch>
size_t walk(const List& list, Touch item)
{
    size_t total = 0;
    unsigned int seen = 0;
    for (auto it = list.begin(); it != list.end(); ++it, ++seen)
        total += item(*it);
    // The walk may not take more steps than size() reports: a list of size 2 whose iterator yields
    // three elements gives seen 3 and fails here.
    check(seen <= list.size(), "iteration past the size");
    return total;
}

// Reads the texts of every element of each list held by a VE configuration and sums their lengths.
size_t touchLists(const KRAVEConfig& c)
{
    auto text = [](const KRAVMString& v) { return touch(v.getText()); };
    size_t total = walk(c.nameservers, text) + walk(c.searchDomains, text) +
                   walk(c.offlineServices, text) + walk(c.nbhHostnames, text) +
                   walk(c.nbhServices, text) + walk(c.iptables, text) + walk(c.caches, text);
    total +=
        walk(c.ipAddresses, [](const KRAIPAddress& v) { return touch(v.ip) + touch(v.netmask); });
    total +=
        walk(c.templates, [](const KRATemplate& v) { return touch(v.name) + touch(v.version); });
    total += walk(c.qos, [](const KRAQOS& v) { return touch(v.getName()); });
    total += walk(c.rates, [](const KRAInterfaceRate& v) { return touch(v.getName()); });
    total += walk(c.capabilities, [](const KRACapability& v) { return touch(v.getId()); });
    return total;
}

size_t touchVE(const KRAVEConfig& c)
{
    size_t total = 0;
    for (const char* text :
         {c.getHostname(), c.getClassID(), c.getRateBound(), c.getOnBoot(), c.getComment(),
          c.getOfflineManagement(), c.getAllowReboot(), c.getNBHIp(), c.getNBHEnable(),
          c.getDisabled(), c.getOriginSample(), c.getConfigCustomized(), c.getSlmMode(),
          c.getVERootVar(), c.getVEPrivateVar()})
        total += touch(text);
    // The type has no text, so its numeric value is added to make the getter run.
    total += size_t(c.getType().getType());
    KRATemplate os = c.getOSTemplate();
    KRADistribution distribution = c.getDistribution();
    // The OS template and distribution are returned by value, so their texts are read from the
    // local copies.
    total += touch(os.name) + touch(os.version) + distribution.toString().size();
    return total + touchLists(c);
}

// Reads every string getter of the node configuration and every element of its lists, the same way
// touchVE does for a VE.
size_t touchNode(const KRAKRConfig& n)
{
    size_t total = 0;
    for (const char* text :
         {n.getOnBoot(), n.getDiskQuota(), n.getRemoveMigrated(), n.getLockDir(),
          n.getTemplateDir(), n.getTrafficAccounting(), n.getTrafficShaping(), n.getActionLogDir(),
          n.getLogFile(), n.getLogLevel(), n.getControlPanelPort(), n.getAllowReboot(), n.getNBH(),
          n.getDefOSTemplate(), n.getConfigFile(), n.getOfflineManagement(), n.getHttpProxy(),
          n.getVERootVar(), n.getVEPrivateVar()})
        total += touch(text);
    auto rate = [](const KRAInterfaceRate& v) { return touch(v.getName()); };
    auto text = [](const KRAVMString& v) { return touch(v.getText()); };
    total += walk(n.rates, rate) + walk(n.totalRates, rate) + walk(n.offlineServices, text) +
             walk(n.iptables, text);
    total += walk(n.bandwidths, [](const KRABandwidth& v) { return touch(v.getName()); });
    total += walk(n.rawKeys, [](const KRARawValue& v) { return touch(v.name) + touch(v.value); });
    return total;
}

// Stores a record into a fresh space and views it there again.
template <class Record, class Build>
void storeAndView(const Record& record, Build build)
{
    // decode writes the record into the fresh space and returns its offset there, or -1 when
    // nothing was stored; in that case there is nothing to view.
    KRAVMBufInMemory fresh;
    int stored = record.decode(&fresh);
    if (stored == -1)
        return;
    // The one fresh space serves as both buffers of the access pair, so the view at the stored
    // offset reads what decode wrote.
    KRAVMAccessBufs freshBufs(&fresh, &fresh);
    std::unique_ptr<Record> back(build(&freshBufs, stored));
    check(back != nullptr, "stored record does not view");
}

// Runs an already positioned iterator, plain, filtered or ranged, to end(); every position must
// carry an entry, but its configuration is read only when dereferencing gives a non-null one.
template <class It>
size_t walkList(const KRAVEList& list, It it)
{
    size_t total = 0;
    for (; it != list.end(); ++it) {
        const KRAVEEntry* entry = it.entry();
        check(entry != nullptr, "valid iterator without an entry");
        // The identifier is added so each entry is read even when it has no configuration.
        total += size_t(entry->veid());
        if (*it != nullptr)
            total += touchVE(**it) + touch(it->getVERoot()) + touch(it->getVEPrivate()) +
                     it->alerts.size();
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kfuzz::registerNames("records-fuzz", {"first"});
    kfuzz::InputSpace input;
    if (!input.load(data, size))
        return 0;
    KRAVMAccessBufs& bufs = input.bufs;

    // Word i is read at byte 4 + 4*i, so the six words span bytes 4 to 27; -1 is the fallback
    // value passed to the reader.
    int32_t words[6];
    for (int i = 0; i < 6; ++i)
        words[i] = kfuzz::inputWord(data, size, size_t(4 + 4 * i), -1);
    // The node configuration comes first because the VE configuration below is built on it.
    KRAKRConfig node(&bufs, words[1]);
    touchNode(node);
    storeAndView(node, [](KRAVMAccessBufs* b, int o) { return new KRAKRConfig(b, o); });

    KRAVEConfig ve(&node, &bufs, words[0]);
    touchVE(ve);
    // The stored VE is viewed again without a node.
    storeAndView(ve, [](KRAVMAccessBufs* b, int o) { return new KRAVEConfig(nullptr, b, o); });
    // A changed field and an added rate, then a decode with no destination space, run the encoder
    // over edited data.
    ve.setHostname("fuzz");
    ve.rates.push_back(KRAInterfaceRate("eth0", 1, 2));
    ve.decode(nullptr);

    KRARawConfig raw(&bufs, words[2]);
    walk(raw.rawKeys, [](const KRARawValue& v) { return touch(v.name) + touch(v.value); });
    storeAndView(raw, [](KRAVMAccessBufs* b, int o) { return new KRARawConfig(b, o); });

    KRAVEList list(&bufs, words[3], &node);
    const KRAVEList& constList = list;
    // Each single flag bit is tried, plus 6, the combination of 2 and 4.
    for (int flags : {0, 1, 2, 4, 6})
        walkList(list, constList.begin(flags));
    IDRangeArray ids;
    // The words are cast to unsigned, so a -1 word becomes the largest value; the range is
    // inserted with its smaller bound first, so words 7 and 3 give the range 3 to 7.
    auto low = static_cast<unsigned>(words[4]);
    auto high = static_cast<unsigned>(words[5]);
    ids.insert(low < high ? low : high, low < high ? high : low);
    // Identifier 101 is added as well, the same one looked up at the end.
    ids.insert(101);
    walkList(list, constList.begin(ids, 0));
    walkList(list, constList.begin(ids, 1));
    for (int flags : {0, 1}) {
        // A local copy may fail and come back null; one that exists must hold as many entries as
        // the list it was made from.
        std::unique_ptr<KRAVEList> local(list.createLocalCopy(flags));
        if (local != nullptr) {
            check(local->size() == list.size(), "local copy differs in size");
            walkList(*local, static_cast<const KRAVEList&>(*local).begin(0));
        }
    }
    list.find(words[4]).entry();
    // The list is decoded with no destination only when identifier 101 is present.
    if (list[101] != nullptr)
        list.decode(nullptr);
    return 0;
}
