// A list of stored items: a view of a stored array record that copies its
// index on the first change, so that new and changed items go to the write
// space while untouched items stay where they are.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAOffsetArrayIteratorBase.h"
#include "lib/vemodel/KRATOffsetItem.h"
#include "lib/vemodel/KRAVMAccessBufs.h"

#include <cstdint>
#include <vector>

// Stored array record (a storage format): one chunk of count x 4 + 8 bytes
// holding the i32 count, the i32 offsets of the items in the same space in
// list order, and one reserved word (stored as zero). A record that does not
// load (corrupt or truncated space) reads as an empty list, and a slot whose
// item does not load ends the iteration there.
class KRA_EXPORT KRAOffsetArrayBase : public KRATOffsetItem {
public:
    KRAOffsetArrayBase(KRAVMAccessBufs* bufs, int offset);
    KRAOffsetArrayBase(const KRAOffsetArrayBase& other) = default;
    // Copies the view: access pair, stored record, index and modified flag.
    KRAOffsetArrayBase& operator=(const KRAOffsetArrayBase& other);
    ~KRAOffsetArrayBase() override = default;

    void encode(const void* /*raw*/) override {}
    // Stores a fresh record into buf, copying there the items that live
    // elsewhere; -1 (nothing handed out, new chunks counted as freed) when
    // any item or the record cannot be stored.
    int decode(KRAVMBuf* buf) const override;
    // Releases every item; the array record itself stays.
    void deallocate(KRAVMBuf* buf, int offset) override;
    // Same size and equal items in order.
    bool operator==(const KRATOffsetItem& other) const override;

    virtual void copyOnWrite();
    virtual int decodeItem(void* raw, KRAVMBuf* buf) const = 0;
    virtual bool compareItems(void* a, void* b) const = 0;
    virtual void freeItem(int i) = 0;

    // Shows another stored record of the read space; index and flag stay.
    void init(int offset);
    // The same, the record checked first against span (the lists of one
    // record lie side by side).
    void init(int offset, KRAVMSpan& span);
    unsigned int size() const
    {
        if (m_modified)
            return static_cast<unsigned int>(m_index.size());
        return m_record == nullptr ? 0 : storedWord(m_record);
    }
    unsigned int getIndexSize() const { return size(); }
    bool isModified() const { return m_modified; }
    // True while the array was never changed and shows no stored record.
    bool isNull() const { return !m_modified && m_record == nullptr; }
    // Item i, which must be below size().
    KRAOffsetIndex getIndexEntry(unsigned int i) const
    {
        if (m_modified)
            return m_index[i];
        return KRAOffsetIndex{readBuf(),
                              static_cast<int32_t>(storedWord(m_record + 4 + 4 * size_t(i)))};
    }
    // The stored bytes of item i, null when its record does not load.
    void* getByIndex(int i) const;
    // The same bytes, checked first against span, the block of an item
    // loaded before (items stored one after the other share it); an item
    // outside it is loaded through its space, whose block span then becomes.
    inline void* getByIndex(int i, KRAVMSpan& span) const;

    void clear();
    // Removes the iterator's entry; the item is not released.
    void erase(KRAOffsetArrayIteratorBase& it);
    // This array becomes a copy of other's items, stored in the write space.
    void assign(const KRAOffsetArrayBase& other);

    KRAVMAccessBufs* getAccessBufs() const { return m_bufs; }
    int getOffset() const { return m_offset; }

protected:
    KRAVMBuf* readBuf() const { return m_bufs == nullptr ? nullptr : m_bufs->read(); }
    KRAVMBuf* writeBuf() const { return m_bufs == nullptr ? nullptr : m_bufs->write(); }
    // Replaces or inserts entries of the index (after copyOnWrite).
    void setIndexEntry(unsigned int i, KRAOffsetIndex entry) { m_index[i] = entry; }
    void insertIndexEntry(unsigned int i, KRAOffsetIndex entry);
    void eraseIndexEntry(unsigned int i);
    void appendIndexEntry(KRAOffsetIndex entry) { m_index.push_back(entry); }
    void setModified() { m_modified = true; }
    // Shows the stored record at offset in the read space of bufs.
    void view(KRAVMAccessBufs* bufs, int offset, const uint8_t* record);
    const uint8_t* record() const { return m_record; }

private:
    friend class KRAOffsetArrayIteratorBase;

    // A word of a stored array record (little-endian): the count first.
    static unsigned int storedWord(const uint8_t* word)
    {
        return uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
               uint32_t(word[3]) << 24;
    }

    KRAVMAccessBufs* m_bufs;
    int32_t m_offset;
    const uint8_t* m_record;
    std::vector<KRAOffsetIndex> m_index;
    bool m_modified;
};

void* KRAOffsetArrayBase::getByIndex(int i, KRAVMSpan& span) const
{
    if (i < 0 || static_cast<unsigned int>(i) >= size())
        return nullptr;
    KRAOffsetIndex entry = getIndexEntry(static_cast<unsigned int>(i));
    return span.load(entry.buf, entry.offset);
}

bool KRAOffsetArrayIteratorBase::advance()
{
    if (m_position == -1 || m_array == nullptr) {
        m_position = -1;
        return false;
    }
    ++m_position;
    m_raw = m_array->getByIndex(m_position, m_span);
    if (m_raw == nullptr)
        m_position = -1;
    return m_raw != nullptr;
}
