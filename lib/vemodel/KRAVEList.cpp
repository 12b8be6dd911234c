/*
 * Stores, frees and hands out the VE entries of a sorted offset array. decode copies each entry's
 * configuration and alerts into the target space, then the entries, then the offset array. Handles
 * made by copying share the access pair and the node configuration, and the last of them deletes
 * both. createLocalCopy stores the list into a fresh in-memory pair.
 */
#include "lib/vemodel/KRAVEList.h"

#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "lib/vemodel/internal/StoredBytes.h"

#include <cstdint>

#include <memory>
#include <new>

// The list keeps its own copies of bufs and node, so the caller still owns and frees what it
// passed in.
KRAVEList::KRAVEList(KRAVMAccessBufs* bufs, int offset, KRAKRConfig* node)
    : KRASortedOffsetArray(bufs == nullptr ? nullptr : bufs->copy()),
      m_bufs(KRAOffsetArrayBase::getAccessBufs()), m_node(node == nullptr ? nullptr : node->copy()),
      m_flags(0)
{
    init(offset);
    mtime = 0L;
}

KRAVEList::KRAVEList(const KRAVEList& other)
    : SharedRef(other), KRASortedOffsetArray(other), mtime(other.mtime), m_bufs(other.m_bufs),
      m_node(other.m_node), m_flags(other.m_flags)
{}

KRAVEList::~KRAVEList()
{
    // Only the last handle sharing the pair and node deletes them.
    if (!isLast())
        return;
    delete m_node;
    delete m_bufs;
}

KRAVEList* KRAVEList::copy() const
{
    return new (std::nothrow) KRAVEList(*this);
}

namespace {

// The stored entry behind raw, when it is whole and at an address an entry
// may live at; null otherwise.
const KRAVEEntry* storedEntry(const void* raw)
{
    // A record that is shorter than an entry or misaligned is refused, since the entry is read in
    // place with atomic loads.
    if (raw == nullptr || kralib_vm::recordSize(raw) < sizeof(KRAVEEntry) ||
        reinterpret_cast<uintptr_t>(raw) % alignof(KRAVEEntry) != 0)
        return nullptr;
    return static_cast<const KRAVEEntry*>(raw);
}

int storeEntry(const KRAVEEntry& entry, KRAVMBuf* buf)
{
    int offset = buf->allocate(sizeof(KRAVEEntry));
    if (offset != -1)
        buf->copyIn(offset, &entry, sizeof(KRAVEEntry));
    return offset;
}

} // namespace

KRAVEEntry KRAVEList::storeParts(const KRAVEEntry& stored, KRAVMBuf* buf, int flags) const
{
    KRAVEEntry entry(stored);
    // Both offsets start cleared, so with EntriesOnly the entry refers to no configuration or
    // alerts in the new space.
    entry.setConfigOffset(-1);
    entry.setAlerts(-1);
    if (flags & EntriesOnly)
        return entry;
    // A VE without a configuration or alerts keeps -1 rather than gaining
    // empty records.
    if (stored.configOffset() != -1) {
        KRAVEConfig config(nullptr, m_bufs, stored.configOffset());
        entry.setConfigOffset(config.decode(buf));
    }
    if (stored.alerts() != -1) {
        KRAOffsetArray<KRAQOSAlert> alerts(m_bufs, stored.alerts());
        entry.setAlerts(alerts.decode(buf));
    }
    return entry;
}

int KRAVEList::decodeItem(void* raw, KRAVMBuf* buf) const
{
    const KRAVEEntry* stored = storedEntry(raw);
    // An item that is not a whole entry gives -1 and stores nothing.
    return stored == nullptr ? -1 : storeEntry(storeParts(*stored, buf, m_flags), buf);
}

int KRAVEList::decode(KRAVMBuf* buf) const
{
    return decode(buf, m_flags);
}

int KRAVEList::decode(KRAVMBuf* buf, int flags) const
{
    KRAVMBuf* target = buf == nullptr ? writeBuf() : buf;
    if (target == nullptr)
        return -1;
    // An unchanged list already stored in the target is returned as it stands, with nothing
    // copied.
    if (!isModified() && target == readBuf())
        return getOffset();
    // The configurations and alerts first, then every entry, then the
    // array: the entries of a stored list lie side by side, so a lookup or
    // a walk reads a few pages rather than one per VE.
    unsigned int count = size();
    // Example with three entries: image holds the header word 3, then offsets[0..2], then the
    // terminator at offsets[3].
    std::unique_ptr<KRAVEEntry[]> entries(new (std::nothrow) KRAVEEntry[count]);
    std::unique_ptr<int32_t[]> image(new (std::nothrow)
                                         int32_t[kralib_vm::arrayRecordWords(count)]);
    if (!entries || !image)
        return -1;
    int32_t* offsets = image.get() + kralib_vm::kArrayHeaderWords;
    for (unsigned int i = 0; i < count; ++i) {
        KRAOffsetIndex index = getIndexEntry(i);
        offsets[i] = index.offset;
        // An entry already in the target keeps its offset, and its parts are not stored again.
        if (index.buf == target)
            continue;
        const KRAVEEntry* stored = storedEntry(KRAOffsetArrayBase::getByIndex(int(i)));
        if (stored == nullptr)
            return -1;
        entries[i] = storeParts(*stored, target, flags);
    }
    for (unsigned int i = 0; i < count; ++i) {
        if (getIndexEntry(i).buf == target)
            continue;
        offsets[i] = storeEntry(entries[i], target);
        // One entry that cannot be stored fails the whole decode.
        if (offsets[i] == -1)
            return -1;
    }
    image[0] = int32_t(count); // the header
    offsets[count] = kralib_vm::kArrayTerminator;
    size_t words = kralib_vm::arrayRecordWords(count);
    return kralib_vm::storeRecord(target, 4 * words, [&](uint8_t* record) {
        for (size_t i = 0; i < words; ++i)
            kralib_vm::storeI32(record + 4 * i, image[i]);
    });
}

void KRAVEList::freeItem(int i)
{
    // Only what this list stores is released: the records of a space it
    // only reads (a cache reader's list reads the cache) are its writer's.
    KRAVMBuf* write = writeBuf();
    KRAOffsetIndex index = getIndexEntry(static_cast<unsigned int>(i));
    const KRAVEEntry* entry = getByIndex(i);
    // The configuration is released only when the list reads and writes the same space, since its
    // records then belong to this list.
    if (entry != nullptr && readBuf() == write) {
        KRAVEConfig config(nullptr, m_bufs, entry->configOffset());
        config.deallocate(nullptr, -1);
    }
    // The entry record itself is freed only when it lives in the write space.
    if (index.buf != nullptr && index.buf == write)
        index.buf->deallocate(index.offset);
}

KRAVECore* KRAVEList::getVE(int i) const
{
    const KRAVEEntry* entry = getByIndex(i);
    // Null when getByIndex gives no entry or memory runs out; the caller owns the core.
    return entry == nullptr ? nullptr : makeVE(*entry);
}

KRAVECore* KRAVEList::makeVE(const KRAVEEntry& entry) const
{
    return new (std::nothrow) KRAVECore(entry, m_node, m_bufs);
}

KRAVEListConstIterator KRAVEList::getVE(const KRAVEEntry& entry) const
{
    return KRAVEListConstIterator(new (std::nothrow) KRAVECore(entry, m_node, m_bufs));
}

KRAVEList* KRAVEList::createLocalCopy(int flags)
{
    // The pair is deleted on return, because the new list works on its own copy of it.
    std::unique_ptr<KRAVMAccessBufs> pair(newInMemoryAccessBufs());
    if (!pair)
        return nullptr;
    int offset = decode(pair->write(), flags);
    if (offset == -1)
        return nullptr;
    auto* local = new (std::nothrow) KRAVEList(pair.get(), offset, nullptr);
    // A list whose pair could not be copied has no access pair and is dropped.
    if (local == nullptr || local->getAccessBufs() == nullptr) {
        delete local;
        return nullptr;
    }
    // The constructor zeroes mtime, so the source's value is copied over.
    local->mtime = mtime;
    return local;
}
