// The writer of a node's client-side VE cache: an in-memory copy of the
// node's VE list, VE configurations, statuses, QoS alerts and platform
// configuration, seeded by node initialisation and kept current by four
// subscriptions that the node's agent publishes; listeners hear of every
// change.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/request/KRASubscriber.h"
#include "lib/vemodel/KRAStatusChangeType.h"
#include "lib/vemodel/KRAVECacheUpdateHandler.h"
#include "lib/vemodel/KRAVECacheWrite.h"
#include "lib/vemodel/KRAVECoreList.h"

#include <ctime>
#include <mutex>
#include <vector>

class KRAHWNodeGeneric;
class KRAKRConfig;
class KRAMessage;
class KRAMessageIterator;
class KRAVEConfig;
class KRAVEEntry;
class KRAVEList;

// Reference counted: the node holds a reference (copy/destroy). Updates run
// on the thread that dispatches the node's connection and take no lock:
// records are complete before their offsets are stored and words changed in
// place are atomic, so readers in other threads stay memory-safe. Only the
// handover of the cache space (getCacheBuf against a rewrite) is locked.
// Each update stores the new value first and releases the old one only
// after success, so a failure leaves the cache as it was.
class KRA_EXPORT KRAVECacheWriteAgent : public KRAVECacheWrite,
                                        public KRASubscriber<KRAVECacheUpdateHandler> {
public:
    // Mask bits of updateVECoreList.
    enum { Config = 1, Status = 2, Alerts = 4, ReplaceAlerts = 8 };

    // Subscribes, once init() runs, "ve_status_subscription",
    // "ve_conf_subscription", "kr_conf_subscription" and
    // "alerts_subscription" on the node, in this order.
    explicit KRAVECacheWriteAgent(KRAHWNodeGeneric* node);

    KRAVECacheWriteAgent* copy()
    {
        ConstRef::copy();
        return this;
    }

    // Creates the cache, then opens the subscriptions; 0 or -1.
    int init();
    // Creates or rewrites the cache while no reader takes a handle on it.
    int updateAccessBufs() override;
    KRAVMBuf* createCacheVMBuf() override;
    // An in-memory cache is published as it is: 0.
    int postInitCacheVMBuf(KRAVMBuf* space) override;
    // A new handle on the cache space, owned by the caller; null before
    // init().
    KRAVMBuf* getCacheBuf();

    // One message of the four subscriptions; destroys it. A message whose
    // data cannot be read, or one malformed item, is dropped whole.
    int handle(KRAMessage* msg) override;

    // An entry for every id; no entry is removed. 0 or -1.
    int setIDList(const IDRangeArray& ids);
    // A copy of every cached VE, owned by the caller (an owning list); null
    // before init() or when memory runs out.
    KRAVECoreList* getVECoreList();
    // Stores one VE's configuration and tells the listeners; 0 or -1.
    int updateVEConfig(int veid, const KRAVEConfig& config);
    // Stores the parts of many VEs that mask names (Config: only a core
    // whose configuration reports itself modified; Status; Alerts, merged
    // with the cached ones unless ReplaceAlerts); then tells the listeners,
    // an old status always being nonexistent. 0 or -1.
    int updateVECoreList(const KRAVECoreList& cores, int mask);
    // Applies the changes in order (an absent new status removes the
    // entry) and tells the listeners of every change. 0 or -1.
    int updateVEStatuses(const std::vector<KRAStatusChangeType>& changes);
    // Stores the node configuration and tells the listeners; 0 or -1.
    int updateKRConfig(const KRAKRConfig& config);

    void callStatusSubscribers(int veid, const KRAVEStatus& oldStatus,
                               const KRAVEStatus& newStatus);
    void callConfigSubscribers(int veid, const KRAVEConfig& oldConfig,
                               const KRAVEConfig& newConfig);
    void callKRConfigSubscribers(const KRAKRConfig& config);
    void callAlertsSubscribers(int veid, const KRAOffsetArray<KRAQOSAlert>& alerts);

    // Reads the state and transition texts under the cursor; a missing one
    // leaves its field alone.
    void parseStatus(KRAMessageIterator* it, KRAVEStatus& status);
    // Each takes the cursor at the message's data element.
    void handleVEStatusSubscription(KRAMessageIterator* it);
    void handleVEConfigSubscription(KRAMessageIterator* it);
    void handleKRConfigSubscription(KRAMessageIterator* it);
    void handleAlertsSubscription(KRAMessageIterator* it);

protected:
    ~KRAVECacheWriteAgent() override;

private:
    // Stores the list view when entries were inserted or removed and
    // publishes it in the head; 0 or -1 (head unchanged).
    int storeList(KRAVEList& list, time_t now);
    // Stores config as the entry's configuration stamped now; the old one
    // is released after success. 0 or -1 (entry unchanged).
    int storeConfig(KRAVEEntry& entry, const KRAVEConfig& config, time_t now);
    // Stores the core's alerts (after the cached ones of non-zero type and
    // other names unless replace) as the entry's list; 0 or -1.
    int storeAlerts(KRAVEEntry& entry, const KRAOffsetArray<KRAQOSAlert>& alerts, bool replace);

    KRAHWNodeGeneric* m_node; // the node owns the writer: no reference
    std::mutex m_bufsLock;    // the access pair against handover to readers
};
