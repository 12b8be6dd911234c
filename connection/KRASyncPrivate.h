// The state shared by the copies of a synchronous connection: whether it is
// connected, the identifiers it posted and the messages waiting to be taken.
#pragma once

#include "common/Compiler.h"
#include "common/KRALock.h"
#include "connection/KRATaskId.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class KRAMessage;

class KRA_EXPORT KRASyncPrivate {
public:
    KRASyncPrivate() {}
    // Releases every message still held.
    ~KRASyncPrivate();
    KRASyncPrivate(const KRASyncPrivate&) = delete;
    KRASyncPrivate& operator=(const KRASyncPrivate&) = delete;

    // Stores a delivered message under its task identifier. Beyond the limit
    // the oldest held message that is not a final reply (unsolicited, or a
    // progress report) makes room; a final reply to a posted request is
    // never refused. 0, or -1 when message itself is refused (the caller
    // keeps it).
    int store(KRAMessage* message);

    // Under the lock: the held message of id, of the smallest identifier
    // (id null), removed from the store; null when none is held.
    KRAMessage* takeLocked(const KRATaskId* id);
    // Removes id from the posted set and releases its held messages.
    void forget(const KRATaskId& id);
    // Empties the posted set and releases every held message.
    void forgetAll();
    // Removes and returns the first posted identifier; false when none is left.
    bool takePosted(KRATaskId* id);
    size_t heldCount();

    std::atomic<bool> connected{false};
    // Messages stored so far: a waiter about to sleep watches it for a
    // short while first (a reply often comes within microseconds).
    std::atomic<uint64_t> deliveries{0};
    KRALock lock;
    std::set<KRATaskId> posted;
    int limit = 256;

private:
    struct Held {
        KRAMessage* message;
        uint64_t arrival;
    };
    typedef std::multimap<KRATaskId, Held> HeldTable;

    bool isDroppable(const KRATaskId& id, KRAMessage* message);
    HeldTable::iterator oldestDroppable();
    void eraseHeld(HeldTable::iterator position);
    void takeAll(std::vector<KRAMessage*>* out, const KRATaskId* id);

    HeldTable m_received;
    std::map<uint64_t, HeldTable::iterator> m_byArrival;
    uint64_t m_arrivals = 0;
};
