/*
 * Keeps a configuration's slots as offsets: a fixed record of one 32-bit offset per slot in the
 * read space and, after the first change, a table of write-space offsets that overrides the record
 * slot by slot. getIndexEntry chooses between the two, and getValue and the text accessors read
 * through it. setValue writes a value into the write space and records its offset in the table.
 * decode returns the stored offset when nothing changed and the target is the read space;
 * otherwise decodeFresh has the derived decodeAll copy every piece and then writes a new record.
 */
#include "lib/vemodel/KRAVEConfigBase.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAOffsetArrayBase.h"
#include "lib/vemodel/KRAVMString.h"
#include "lib/vemodel/internal/StoredBytes.h"

#include <atomic>
#include <memory>
#include <new>

// The change table with the count of the handles that share it.
struct KRAVEConfigBase::ChangeTable {
    // Starts with one holder; the handle that drops refs from 1 to 0 deletes the table, which
    // frees the slot array.
    explicit ChangeTable(int32_t* table) : refs(1), slots(table) {}
    ~ChangeTable() { delete[] slots; }

    std::atomic<int32_t> refs;
    int32_t* slots;
};

namespace {

// No space gives no record; otherwise the record is taken as count 4-byte offsets, for example 120
// bytes for 30 slots.
const uint8_t* loadSlotRecord(KRAVMBuf* buf, int offset, int count)
{
    if (buf == nullptr)
        return nullptr;
    return kralib_vm::fixedRecord(buf->getRecord(offset), uint32_t(count) * 4);
}

} // namespace

// The bufs handle is copied, so this object holds one reference, deleted in the destructor when
// isLast.
KRAVEConfigBase::KRAVEConfigBase(int count, KRAVMAccessBufs* bufs, int offset)
    : m_count(count), m_bufs(bufs == nullptr ? nullptr : bufs->copy()), m_offset(offset),
      m_record(nullptr), m_changes(nullptr)
{
    m_record = loadSlotRecord(readBuf(), offset, count);
}

// A copy shares m_bufs and the change table and adds one count on the table. Once handles share
// the table, a later change through any of them is seen by all; handles copied before the first
// change get tables of their own.
KRAVEConfigBase::KRAVEConfigBase(const KRAVEConfigBase& other)
    : SharedRef(other), KRATOffsetItem(other), m_count(other.m_count), m_bufs(other.m_bufs),
      m_offset(other.m_offset), m_record(other.m_record), m_changes(other.m_changes)
{
    if (m_changes != nullptr)
        m_changes->refs.fetch_add(1);
}

KRAVEConfigBase::~KRAVEConfigBase()
{
    if (m_changes != nullptr && m_changes->refs.fetch_sub(1) == 1)
        delete m_changes;
    if (isLast())
        delete m_bufs;
}

// Creates the change table on the first change, with every slot at -1, meaning "read the stored
// record". unique_ptr frees the array if the table itself cannot be allocated, and release() hands
// the array over only after success.
int KRAVEConfigBase::copyOnWrite()
{
    if (m_changes != nullptr)
        return 0;
    std::unique_ptr<int32_t[]> slots(new (std::nothrow) int32_t[size_t(m_count)]);
    if (!slots)
        return -1;
    for (int i = 0; i < m_count; ++i)
        slots[i] = -1;
    m_changes = new (std::nothrow) ChangeTable(slots.get());
    if (m_changes == nullptr)
        return -1;
    slots.release();
    return 0;
}

// The value is written into the write space first, and only a successful write replaces the slot's
// offset; after a failure the slot is left as it was.
int KRAVEConfigBase::setValue(int slot, const KRATOffsetItem& value)
{
    if (copyOnWrite() != 0)
        return -1;
    KRAVMBuf* write = writeBuf();
    int offset = write == nullptr ? -1 : value.decode(write);
    if (offset == -1)
        return -1;
    m_changes->slots[slot] = offset;
    return 0;
}

// Slot n's offset is the 4 bytes at byte 4*n, so slot 7 is read at byte 28; without a record the
// result is -1.
int KRAVEConfigBase::storedSlot(int slot) const
{
    return m_record == nullptr ? -1 : kralib_vm::loadI32(m_record + 4 * size_t(slot));
}

// A changed slot wins. With no stored record the table decides every slot, so an unchanged slot
// gives the write space with offset -1; with neither a table nor a record, the result is no space
// and -1.
KRAOffsetIndex KRAVEConfigBase::getIndexEntry(int slot) const
{
    if (m_changes != nullptr && (m_record == nullptr || m_changes->slots[slot] != -1))
        return KRAOffsetIndex{writeBuf(), m_changes->slots[slot]};
    if (m_record != nullptr)
        return KRAOffsetIndex{readBuf(), storedSlot(slot)};
    return KRAOffsetIndex{nullptr, -1};
}

void* KRAVEConfigBase::getValue(int slot) const
{
    KRAOffsetIndex entry = getIndexEntry(slot);
    return entry.buf == nullptr ? nullptr : entry.buf->getRecord(entry.offset);
}

// Reuses the offset when the value is unset or already lies in buf. Otherwise the bytes are read
// through scratch and copied into buf, giving the new offset or -1.
int KRAVEConfigBase::decodeValue(int slot, KRATOffsetItem& scratch, KRAVMBuf* buf) const
{
    KRAOffsetIndex entry = getIndexEntry(slot);
    if (entry.offset == -1 || entry.buf == buf)
        return entry.offset;
    void* raw = getValue(slot);
    if (raw == nullptr)
        return -1;
    scratch.encode(raw);
    return scratch.decode(buf);
}

void KRAVEConfigBase::freeValue(int slot, KRATOffsetItem& scratch)
{
    KRAOffsetIndex entry = getIndexEntry(slot);
    if (entry.buf != nullptr && entry.offset != -1)
        scratch.deallocate(entry.buf, entry.offset);
}

// A -1 counts as a failure only for a slot that is set, so an unset slot stays -1 without error.
void KRAVEConfigBase::storeValue(int* offsets, int slot, KRATOffsetItem& scratch, KRAVMBuf* buf,
                                 bool& ok) const
{
    offsets[slot] = decodeValue(slot, scratch, buf);
    if (offsets[slot] == -1 && isSet(slot))
        ok = false;
}

// A -1 is accepted only for an unchanged list that has no stored offset and whose read space is
// the target, that is, an empty list of that same space.
void KRAVEConfigBase::storeList(int* offsets, int slot, const KRAOffsetArrayBase& list,
                                KRAVMBuf* buf, bool& ok)
{
    offsets[slot] = list.decode(buf);
    KRAVMAccessBufs* bufs = list.getAccessBufs();
    bool ownEmpty =
        !list.isModified() && bufs != nullptr && bufs->read() == buf && list.getOffset() == -1;
    if (offsets[slot] == -1 && !ownEmpty)
        ok = false;
}

// A null buf means the write space. An unchanged configuration aimed at its read space reuses the
// existing record without copying.
int KRAVEConfigBase::decode(KRAVMBuf* buf) const
{
    KRAVMBuf* target = buf == nullptr ? writeBuf() : buf;
    if (target == nullptr)
        return -1;
    if (!isModified() && target == readBuf())
        return m_offset;
    return decodeFresh(target);
}

// Every slot starts at -1 and decodeAll fills what it stores. The record is allocated only after
// all pieces succeed; with 30 slots it takes 120 bytes.
int KRAVEConfigBase::decodeFresh(KRAVMBuf* buf) const
{
    KRAVMBuf* target = buf == nullptr ? writeBuf() : buf;
    if (target == nullptr)
        return -1;
    std::unique_ptr<int[]> offsets(new (std::nothrow) int[size_t(m_count)]);
    if (!offsets)
        return -1;
    for (int i = 0; i < m_count; ++i)
        offsets[i] = -1;
    if (decodeAll(offsets.get(), target) != 0)
        return -1;
    int offset = target->allocate(uint32_t(m_count) * 4);
    if (offset == -1)
        return -1;
    auto* record = static_cast<uint8_t*>(target->getPoint(offset));
    for (int i = 0; i < m_count; ++i)
        kralib_vm::storeI32(record + 4 * size_t(i), offsets[i]);
    return offset;
}

const char* KRAVEConfigBase::textOf(const void* raw)
{
    KRAVMString text;
    text.encode(raw);
    return text.getText();
}

const char* KRAVEConfigBase::getText(int slot) const
{
    return textOf(getValue(slot));
}

// Null is refused with an error naming the slot, before any change table is created.
int KRAVEConfigBase::setText(int slot, const char* text)
{
    if (text == nullptr) {
        setErrorMessage("configuration slot %d: a null text cannot be stored (give \"\" for an "
                        "empty one)",
                        slot);
        return -1;
    }
    return setValue(slot, KRAVMString(text));
}
