// The node's list of VEs: one 32-byte entry per VE, sorted by identifier,
// each pointing at the VE's stored configuration and alerts, in a
// position-independent space that the VE cache file can hold.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "common/SharedRef.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAModTime.h"
#include "lib/vemodel/KRAOffsetArray.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEEntry.h"
#include "lib/vemodel/KRAVEListIterator.h"

// Handles made by copying share the count, the list's own copies of the
// access pair and of the node configuration (the last handle deletes them),
// and copy flags, stamp and entry index: entries inserted or erased through
// one handle are not seen through another, while words written into an
// existing entry are. Entries are changed in place: take the entry from
// operator[] (which first copies an entry of the read space into the write
// space), write into it, and assign the current time to mtime. An
// iterator's entry() is the record where it is stored: read it only, since
// for a cache reader's list that is the cache itself. Two non-empty lists never compare equal.
class KRA_EXPORT KRAVEList : public SharedRef,
                             public KRASortedOffsetArray<KRAVEEntry, int, KRAVEListIterator> {
public:
    // Bit 0 of flags: storing entries leaves out configurations and alerts.
    enum { EntriesOnly = 1 };

    // The stored entry array at offset in the read space (-1: empty); bufs
    // and node (when given) are copied.
    KRAVEList(KRAVMAccessBufs* bufs, int offset, KRAKRConfig* node);
    KRAVEList(const KRAVEList& other);
    KRAVEList& operator=(const KRAVEList&) = delete;
    ~KRAVEList() override;

    KRAVEList* copy() const override;
    // Stores the list into buf (the write space when null); the offset of
    // the new entry array, or -1.
    int decode(KRAVMBuf* buf) const override;
    // Stores one entry with its configuration and alerts (unless flags
    // bit 0); a part that fails to store is -1 in the stored entry.
    int decodeItem(void* raw, KRAVMBuf* buf) const override;
    // Releases the entry's configuration values and the entry; its alert
    // array stays. Records outside the write space stay unreleased.
    void freeItem(int i) override;
    bool compareItems(void* /*a*/, void* /*b*/) const override { return false; }

    // A new core for entry i, owned by the caller; null when it does not map.
    KRAVECore* getVE(int i) const;
    // An iterator carrying a new core for entry (not placed in the list).
    KRAVEListConstIterator getVE(const KRAVEEntry& entry) const;

    KRAVEListIterator begin(int flags = 0) { return KRAVEListIterator(this, 0, flags); }
    KRAVEListConstIterator begin(int flags = 0) const
    {
        return KRAVEListConstIterator(this, 0, flags);
    }
    // The entries whose identifiers ids holds.
    KRAVEListRangeIterator begin(const IDRangeArray& ids, int flags = 0) const
    {
        return KRAVEListRangeIterator(this, 0, ids, flags);
    }

    // A new list in a new in-memory space holding a copy of this one (only
    // the entries with flags bit 0), no node configuration, the same stamp;
    // null on failure. The copy does not depend on this list's spaces.
    KRAVEList* createLocalCopy(int flags);

    KRAVMAccessBufs* getAccessBufs() const { return m_bufs; }
    KRAKRConfig* getKRConfig() const { return m_node; }

    KRAModTime mtime;

private:
    friend class KRAVEListIterator;

    // A new core for a stored entry of this list, owned by the caller.
    KRAVECore* makeVE(const KRAVEEntry& entry) const;
    // decode with the given copy flags: a call passes its own, so that no
    // other call storing the list meanwhile sees them.
    int decode(KRAVMBuf* buf, int flags) const;
    // A copy of stored whose configuration and alerts are stored into buf
    // (-1 for a part that is absent or fails, or with flags bit 0).
    KRAVEEntry storeParts(const KRAVEEntry& stored, KRAVMBuf* buf, int flags) const;

    KRAVMAccessBufs* m_bufs;
    KRAKRConfig* m_node;
    // The flags of decode(buf) and decodeItem; createLocalCopy never sets
    // them (it passes its own down), so they stay 0.
    int32_t m_flags;
};
