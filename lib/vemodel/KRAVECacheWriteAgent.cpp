/*
 * Keeps a node's in-process VE cache up to date from four subscriptions. handle routes each
 * message by target to a parser, which reads the whole message into statuses or cores before
 * anything changes. The update methods then store new records in the write space, move the offsets
 * in the entries or head and release the replaced records, and only after storing do they call the
 * listeners. updateAccessBufs and getCacheBuf share m_bufsLock, so handing out the space is
 * serialised with creating or rewriting the cache. init must run first: until a cache exists,
 * messages are dropped.
 */
#include "lib/vemodel/KRAVECacheWriteAgent.h"

#include "common/AutoDestroy.h"
#include "common/internal/Clock.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVEMessageHooks.h"
#include "lib/vemodel/KRAVEStateNames.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace {

// The status name is given to the subscriber base; the other three are added in the constructor,
// and each name is also the message target that handle dispatches on.
const char kStatusName[] = "ve_status_subscription";
const char kConfigName[] = "ve_conf_subscription";
const char kKRConfigName[] = "kr_conf_subscription";
const char kAlertsName[] = "alerts_subscription";

// A new stamp: the clock's second, the counter one up (never reset, so
// readers comparing stamps see every store).
KRAModTime nextStamp(const KRAModTime& previous, time_t now)
{
    KRAModTime stamp;
    // Truncated to the 32 bits the head stores.
    stamp.time = static_cast<int32_t>(now);
    // Incremented as unsigned so that the largest counter wraps instead of overflowing a signed
    // int; a previous counter of 5 gives 6, whatever the time.
    stamp.counter = static_cast<int32_t>(static_cast<uint32_t>(previous.counter) + 1);
    return stamp;
}

bool hasName(const KRAOffsetArray<KRAQOSAlert>& alerts, const char* name)
{
    for (auto it = alerts.begin(); it != alerts.end(); ++it) {
        const char* other = it->getName();
        // A null name never matches, not even another null.
        if (name != nullptr && other != nullptr && std::strcmp(name, other) == 0)
            return true;
    }
    return false;
}

// Walks the children called name of the cursor's element, calling read at
// each; true when all were read (none counts), the cursor back on the
// element. On false the cursor is left where the failure was.
template <class Read>
bool forEachItem(KRAMessageIterator* it, const char* name, Read read)
{
    // No child of that name: nothing to read, the cursor has not moved, so true.
    if (it->firstChild(name) != 0)
        return true;
    do {
        if (!read())
            return false;
    } while (it->nextSibling(name) == 0);
    // Reached only when nextSibling found no further item; back on the parent element.
    it->seekUp();
    return true;
}

// Reads the items called tag, each a VE: its veid, then the rest into a new
// core by parse (true when it read all). A VE read in part would replace the
// cached one with less than the VE has: on the first item that fails, false
// and the whole message is dropped. A later item of a VE replaces an earlier.
template <class Parse>
bool readCores(KRAMessageIterator* it, const char* tag, KRAVMAccessBufs* bufs, KRAVECoreList* cores,
               Parse parse)
{
    return forEachItem(it, tag, [&] {
        int veid = 0;
        // An item without a veid fails the whole walk.
        if (it->getValue(&veid, "veid") != 0)
            return false;
        // Owned by the unique_ptr until it reaches the list, so a failed parse frees it.
        std::unique_ptr<KRAVECore> core(new (std::nothrow) KRAVECore(veid, bufs));
        if (!core || !parse(*core))
            return false;
        // A repeated veid deletes the earlier core, so the last item wins: two items for VE 7
        // leave only the second.
        KRAVECore*& slot = (*cores)[veid];
        delete slot;
        slot = core.release();
        return true;
    });
}

} // namespace

KRAVECacheWriteAgent::KRAVECacheWriteAgent(KRAHWNodeGeneric* node)
    : KRASubscriber<KRAVECacheUpdateHandler>(kStatusName, node), m_node(node)
{
    // Each call adds a subscription to the one named in the base constructor.
    setSubscriptionString(kConfigName);
    setSubscriptionString(kKRConfigName);
    setSubscriptionString(kAlertsName);
}

KRAVECacheWriteAgent::~KRAVECacheWriteAgent() = default;

int KRAVECacheWriteAgent::init()
{
    // The cache must exist before subscribing, since handle drops messages while no pair is held.
    if (updateAccessBufs() != 0)
        return -1;
    return subscribe(nullptr);
}

int KRAVECacheWriteAgent::updateAccessBufs()
{
    // Serialised with getCacheBuf, because a rewrite replaces the pair.
    std::lock_guard<std::mutex> guard(m_bufsLock);
    return KRAVECacheWrite::updateAccessBufs();
}

KRAVMBuf* KRAVECacheWriteAgent::createCacheVMBuf()
{
    return new (std::nothrow) KRAVMBufInMemory;
}

int KRAVECacheWriteAgent::postInitCacheVMBuf(KRAVMBuf*)
{
    // The space lives in process memory, so there is nothing to publish.
    return 0;
}

KRAVMBuf* KRAVECacheWriteAgent::getCacheBuf()
{
    std::lock_guard<std::mutex> guard(m_bufsLock);
    KRAVMAccessBufs* bufs = getAccessBufs();
    // The write space is also the cache's read space (buildCache pairs the space with itself); the
    // caller owns the new handle.
    return bufs == nullptr || bufs->write() == nullptr ? nullptr : bufs->write()->copy();
}

// ---- Subscription messages ------------------------------------------------------

int KRAVECacheWriteAgent::handle(KRAMessage* msg)
{
    // Null: nothing to do, still 0.
    if (msg == nullptr)
        return 0;
    // From here the message is destroyed on every return.
    auto_destroy<KRAMessage> owned(msg);
    KRAMessageIteratorPtr it(msg->newIterator());
    // Messages that arrive before a cache exists, or that have no /data element, are dropped.
    if (!it || getAccessBufs() == nullptr || it->seek("/data") != 0)
        return 0;
    std::string target = msg->getTarget();
    // Unknown targets are ignored.
    if (target == kStatusName)
        handleVEStatusSubscription(it.get());
    else if (target == kConfigName)
        handleVEConfigSubscription(it.get());
    else if (target == kKRConfigName)
        handleKRConfigSubscription(it.get());
    else if (target == kAlertsName)
        handleAlertsSubscription(it.get());
    // Always 0: failures in parsing or storing are not passed back to the subscriber base.
    return 0;
}

void KRAVECacheWriteAgent::parseStatus(KRAMessageIterator* it, KRAVEStatus& status)
{
    std::string text;
    // Each field is optional; a missing one leaves that field of status unchanged.
    if (it->getValue(&text, "state") == 0)
        status.state = getVEStateByString(text);
    if (it->getValue(&text, "transition") == 0)
        status.transition = getVETransitionByString(text);
}

void KRAVECacheWriteAgent::handleVEStatusSubscription(KRAMessageIterator* it)
{
    std::vector<KRAStatusChangeType> changes;
    // All changes are gathered before any is applied, so one item without a veid makes the message
    // change nothing.
    bool read = forEachItem(it, "ve_status", [&] {
        KRAStatusChangeType change;
        if (it->getValue(&change.veid, "veid") != 0)
            return false;
        // old and new are optional; after each, the cursor is brought back to the item.
        if (it->firstChild("old") == 0) {
            parseStatus(it, change.oldStatus);
            it->seekUp();
        }
        if (it->firstChild("new") == 0) {
            parseStatus(it, change.newStatus);
            it->seekUp();
        }
        changes.push_back(change);
        return true;
    });
    // An empty message stores and notifies nothing.
    if (read && !changes.empty())
        updateVEStatuses(changes);
}

void KRAVECacheWriteAgent::handleVEConfigSubscription(KRAMessageIterator* it)
{
    KRAVECoreList cores(true);
    bool read = readCores(it, "ve_conf", getAccessBufs(), &cores, [&](KRAVECore& core) {
        // An item without a config child fails, and the whole message is dropped.
        if (it->firstChild("config") != 0)
            return false;
        int parsed = KRAVEMessageHooks::parseVEConfig(it, core, m_node, true, true);
        // Back to the item whatever the parse gave, so forEachItem can step to the next sibling.
        it->seekUp();
        return parsed == 0;
    });
    if (read && !cores.empty())
        updateVECoreList(cores, Config);
}

void KRAVECacheWriteAgent::handleKRConfigSubscription(KRAMessageIterator* it)
{
    KRADirectKRConfigPacker packer(getAccessBufs());
    // Both levels must exist, otherwise the message is ignored.
    if (it->firstChild("kr_conf") != 0 || it->firstChild("config") != 0)
        return;
    if (KRAVEMessageHooks::parseKRConfig(it, packer) != 0)
        return;
    it->seekUp();
    it->seekUp();
    updateKRConfig(packer);
}

void KRAVECacheWriteAgent::handleAlertsSubscription(KRAMessageIterator* it)
{
    KRAVECoreList cores(true);
    bool read = readCores(it, "alerts", getAccessBufs(), &cores, [&](KRAVECore& core) {
        // The alerts go into the core's own array; readCores has already read the veid.
        return KRAVEMessageHooks::parseVEAlerts(it, core.alerts, m_node) == 0;
    });
    // Without ReplaceAlerts, so stored alerts that the message does not name are kept (see
    // storeAlerts).
    if (read && !cores.empty())
        updateVECoreList(cores, Alerts);
}

// ---- Updates --------------------------------------------------------------------

int KRAVECacheWriteAgent::storeList(KRAVEList& list, time_t now)
{
    // A list that reports no change is not written again, and its offset and stamp stay as they
    // are.
    if (!list.isModified())
        return 0;
    // The whole list becomes a new record; on -1 the head and the old record are untouched.
    int offset = list.decode(nullptr);
    if (offset == -1)
        return -1;
    KRAVECacheHeadType* head = getHead();
    int previous = head->veList();
    KRAModTime stamp = head->stamp();
    // The clock second is assigned into the current stamp through KRAModTime's assignment, not
    // built with nextStamp as the configuration stamps are.
    stamp = static_cast<long>(now);
    head->setVEList(offset, stamp);
    // The old list record is released only after the head has moved off it.
    if (previous != -1)
        getAccessBufs()->write()->deallocate(previous);
    return 0;
}

int KRAVECacheWriteAgent::storeConfig(KRAVEEntry& entry, const KRAVEConfig& config, time_t now)
{
    KRAVMBuf* write = getAccessBufs()->write();
    // A new record is written and the old one released afterwards, so the entry never points at a
    // record that is being rewritten.
    int offset = config.decodeFresh(write);
    if (offset == -1)
        return -1;
    KRAConfigEntry stored = entry.config();
    int previous = stored.offset;
    stored.offset = offset;
    // For example, stamp {t, 5} stored at second 1000 becomes {1000, 6}.
    stored.mtime = nextStamp(stored.mtime, now);
    // The entry belongs to the caller's list; callers store that list afterwards.
    entry.setConfig(stored);
    if (previous != -1) {
        KRAVEConfig old(nullptr, getAccessBufs(), previous);
        // The parts that the old record refers to are released first, then the record itself.
        old.deallocate(write, previous);
        write->deallocate(previous);
    }
    return 0;
}

int KRAVECacheWriteAgent::storeAlerts(KRAVEEntry& entry, const KRAOffsetArray<KRAQOSAlert>& alerts,
                                      bool replace)
{
    KRAVMAccessBufs* bufs = getAccessBufs();
    int previous = entry.alerts();
    // A view of the current alerts; -1 when the entry has none.
    KRAOffsetArray<KRAQOSAlert> old(bufs, previous);
    // A new list even when empty: an empty list is stored, not "none".
    KRAOffsetArray<KRAQOSAlert> merged(bufs, -1);
    merged.clear();
    // The new alerts come first, in message order.
    for (auto it = alerts.begin(); it != alerts.end(); ++it) {
        if (merged.push_back(*it) != 0)
            return -1;
    }
    if (!replace) {
        for (auto it = old.begin(); it != old.end(); ++it) {
            // An old alert is kept only if its type is non-zero and no new alert has its name: old
            // {A type 2, B type 0, C type 1} with new {C} gives {new C, A}.
            if (it->getType() != 0 && !hasName(alerts, it->getName()) && merged.push_back(*it) != 0)
                return -1;
        }
    }
    // Written as a new record; on any failure up to here, the entry keeps its old alerts.
    int offset = merged.decode(bufs->write());
    if (offset == -1)
        return -1;
    entry.setAlerts(offset);
    if (previous != -1) {
        old.deallocate(bufs->write(), previous);
        bufs->write()->deallocate(previous);
    }
    return 0;
}

int KRAVECacheWriteAgent::setIDList(const IDRangeArray& ids)
{
    KRAVECacheHeadType* head = getHead();
    if (head == nullptr)
        return -1;
    // Any id for which list[] gives no entry fails the whole call before the list is stored.
    KRAVEList list(getAccessBufs(), head->veList(), nullptr);
    for (auto it = ids.begin_perve(); it != ids.end(); ++it) {
        if (list[static_cast<int>(*it)] == nullptr)
            return -1;
    }
    return storeList(list, kracommon_clock::now());
}

KRAVECoreList* KRAVECacheWriteAgent::getVECoreList()
{
    KRAVECacheHeadType* head = getHead();
    if (head == nullptr)
        return nullptr;
    std::unique_ptr<KRAVECoreList> cores(new (std::nothrow) KRAVECoreList(true));
    if (!cores)
        return nullptr;
    KRAVEList list(getAccessBufs(), head->veList(), nullptr);
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        // A new core for the entry at index i, or null, which is skipped.
        KRAVECore* core = list.getVE(i);
        if (core == nullptr)
            continue;
        // Keyed by the core's veid; a repeated veid keeps the later core.
        KRAVECore*& slot = (*cores)[core->veid()];
        delete slot;
        slot = core;
    }
    return cores.release();
}

int KRAVECacheWriteAgent::updateVEConfig(int veid, const KRAVEConfig& config)
{
    KRAVECacheHeadType* head = getHead();
    if (head == nullptr)
        return -1;
    // One time serves both the configuration stamp and the list stamp.
    time_t now = kracommon_clock::now();
    KRAVEList list(getAccessBufs(), head->veList(), nullptr);
    KRAVEEntry* entry = list[veid];
    if (entry == nullptr)
        return -1;
    // The old record's bytes stay readable after release until a rewrite,
    // so the view serves the listeners.
    KRAVEConfig old(nullptr, getAccessBufs(), entry->configOffset());
    // Listeners are told only when both stores succeeded.
    if (storeConfig(*entry, config, now) != 0 || storeList(list, now) != 0)
        return -1;
    callConfigSubscribers(veid, old, config);
    return 0;
}

int KRAVECacheWriteAgent::updateVECoreList(const KRAVECoreList& cores, int mask)
{
    // This may rewrite the cache, so the head and offsets are read only after it.
    if (updateAccessBufs() != 0)
        return -1;
    time_t now = kracommon_clock::now();
    KRAVEList list(getAccessBufs(), getHead()->veList(), nullptr);
    // The old configurations are kept, as cores over the old records, until the listeners have
    // been told.
    std::map<int, std::unique_ptr<KRAVECore>> olds;
    for (const auto& item : cores) {
        const KRAVECore* core = item.second;
        if (core == nullptr)
            continue;
        // A configuration is stored only for cores that are marked modified while the Config bit
        // is set.
        bool config = (mask & Config) && core->isModified();
        // A core with nothing to store under mask is skipped without touching the list.
        if (!config && !(mask & (Status | Alerts)))
            continue;
        KRAVEEntry* entry = list[item.first];
        if (entry == nullptr)
            return -1;
        if (config) {
            // A snapshot of the entry before storeConfig replaces its configuration.
            std::unique_ptr<KRAVECore> old(new (std::nothrow)
                                               KRAVECore(*entry, nullptr, getAccessBufs()));
            if (!old || storeConfig(*entry, *core, now) != 0)
                return -1;
            olds[item.first] = std::move(old);
        }
        if (mask & Status)
            entry->setStatus(*core);
        // Merged into the stored alerts unless mask holds ReplaceAlerts.
        if ((mask & Alerts) && storeAlerts(*entry, core->alerts, (mask & ReplaceAlerts) != 0) != 0)
            return -1;
    }
    // A -1 above returns before this, so neither the list nor any notification goes out.
    if (storeList(list, now) != 0)
        return -1;
    // The second pass notifies only once the list is stored, so listeners that read the cache see
    // the new data.
    for (const auto& item : cores) {
        const KRAVECore* core = item.second;
        if (core == nullptr)
            continue;
        auto old = olds.find(item.first);
        if (old != olds.end())
            callConfigSubscribers(item.first, *old->second, *core);
        if (mask & Status)
            callStatusSubscribers(item.first, KRAVEStatus(1, 0), *core);
        if (mask & Alerts)
            callAlertsSubscribers(item.first, core->alerts);
    }
    return 0;
}

int KRAVECacheWriteAgent::updateVEStatuses(const std::vector<KRAStatusChangeType>& changes)
{
    if (updateAccessBufs() != 0)
        return -1;
    KRAVEList list(getAccessBufs(), getHead()->veList(), nullptr);
    for (const KRAStatusChangeType& change : changes) {
        // An absent status removes the VE; a veid not in the list is ignored.
        if (change.newStatus.isAbsent()) {
            auto it = list.find(change.veid);
            if (it != list.end())
                list.erase(it);
            continue;
        }
        // Every other change needs an entry, or the whole batch fails before anything is stored.
        KRAVEEntry* entry = list[change.veid];
        if (entry == nullptr)
            return -1;
        entry->setStatus(change.newStatus);
    }
    if (storeList(list, kracommon_clock::now()) != 0)
        return -1;
    // Every change is reported, removals included, with the old status that the message carried.
    for (const KRAStatusChangeType& change : changes)
        callStatusSubscribers(change.veid, change.oldStatus, change.newStatus);
    return 0;
}

int KRAVECacheWriteAgent::updateKRConfig(const KRAKRConfig& config)
{
    if (updateAccessBufs() != 0)
        return -1;
    KRAVMBuf* write = getAccessBufs()->write();
    // Same order as storeConfig: new record, head entry, then release of the old one.
    int offset = config.decodeFresh(write);
    if (offset == -1)
        return -1;
    KRAVECacheHeadType* head = getHead();
    KRAConfigEntry stored = head->config();
    int previous = stored.offset;
    stored.offset = offset;
    // Stamped with nextStamp, so the counter goes one up on each store.
    stored.mtime = nextStamp(stored.mtime, kracommon_clock::now());
    head->setConfig(stored);
    // Released only after the head names the new record.
    if (previous != -1) {
        KRAKRConfig old(getAccessBufs(), previous);
        old.deallocate(write, previous);
        write->deallocate(previous);
    }
    // Listeners are told after the head has been updated.
    callKRConfigSubscribers(config);
    return 0;
}

// ---- Notification ---------------------------------------------------------------

void KRAVECacheWriteAgent::callStatusSubscribers(int veid, const KRAVEStatus& oldStatus,
                                                 const KRAVEStatus& newStatus)
{
    // acceptVE is asked for each listener before the VE's notification; false skips that listener
    // only.
    notifyListeners([&](KRAVECacheUpdateHandler* listener) {
        if (listener->acceptVE(veid))
            listener->veStatusChanged(veid, oldStatus, newStatus);
    });
}

void KRAVECacheWriteAgent::callConfigSubscribers(int veid, const KRAVEConfig& oldConfig,
                                                 const KRAVEConfig& newConfig)
{
    notifyListeners([&](KRAVECacheUpdateHandler* listener) {
        if (listener->acceptVE(veid))
            listener->veConfigChanged(veid, oldConfig, newConfig);
    });
}

void KRAVECacheWriteAgent::callKRConfigSubscribers(const KRAKRConfig& config)
{
    notifyListeners([&](KRAVECacheUpdateHandler* listener) { listener->krConfigChanged(config); });
}

void KRAVECacheWriteAgent::callAlertsSubscribers(int veid,
                                                 const KRAOffsetArray<KRAQOSAlert>& alerts)
{
    notifyListeners([&](KRAVECacheUpdateHandler* listener) {
        if (listener->acceptVE(veid))
            listener->veAlertsChanged(veid, alerts);
    });
}
