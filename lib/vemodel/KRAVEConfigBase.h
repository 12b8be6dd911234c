// A configuration record: a fixed number of numbered slots, each holding the
// offset of one stored value or list, seen through an access pair.
#pragma once

#include "common/Compiler.h"
#include "common/SharedRef.h"
#include "lib/vemodel/KRATOffsetItem.h"
#include "lib/vemodel/KRAVMAccessBufs.h"

#include <cstdint>

// Stored slot record (a storage format, also inside the VE cache file): one
// chunk of N x 4 bytes, the i32 offset of each slot's value or list in the
// same space in slot order, -1 for an unset slot. A record that does not
// load whole reads as no record: every slot unset.
//
// A handle reads the stored values in place. Its first change creates a
// change table of N offsets in the write space (-1 for an unchanged slot); a
// changed slot shadows the stored one. decode writes a fresh slot record and
// never changes the object: the caller keeps the new offset and builds a new
// handle over it.
//
// Handles made by copying share the pair handle, the stored record and the
// change table that exists at the time of copying; that table is freed by
// the last of them. A handle without a table when copied makes its own at
// its first change, and frees it itself. Slot numbers are not checked: every
// caller passes the fixed slots of its record.
class KRA_EXPORT KRAVEConfigBase : public SharedRef, public KRATOffsetItem {
public:
    KRAVEConfigBase(int count, KRAVMAccessBufs* bufs, int offset);
    KRAVEConfigBase(const KRAVEConfigBase& other);
    ~KRAVEConfigBase() override;

    KRAVEConfigBase* copy() const override = 0;
    virtual bool isModified() const { return m_changes != nullptr; }
    // Stores the whole record into buf (the write space when null); the
    // offset of the new slot record, or -1 with nothing handed out when the
    // record or any set value or list cannot be stored. An unchanged record
    // already in buf gives its own offset back.
    int decode(KRAVMBuf* buf) const override;
    // Stores the whole record into buf as decode does, but never reuses the
    // stored record: a record that was never stored gets one (all slots
    // unset) rather than -1.
    int decodeFresh(KRAVMBuf* buf) const;
    // A record is shown by building a handle over its offset, never loaded.
    void encode(const void* /*raw*/) override {}
    // Fills offsets[0..N) with the slots stored into buf; 0, or -1 when a
    // set value or list could not be stored.
    virtual int decodeAll(int* offsets, KRAVMBuf* buf) const = 0;

    // Creates the change table, every slot unchanged; 0, or -1 when memory
    // runs out.
    int copyOnWrite();
    // Stores value into the write space and makes the slot show it; 0, or
    // -1 with the slot showing what it showed before.
    int setValue(int slot, const KRATOffsetItem& value);
    // Where the slot's value lives: a changed slot in the write space, else
    // the stored record's slot in the read space, else nowhere (-1).
    KRAOffsetIndex getIndexEntry(int slot) const;
    // The stored bytes of the slot's value; null when unset or not loading.
    void* getValue(int slot) const;
    // The offset of the slot's value in buf, copied there through scratch
    // when it lives elsewhere; -1 for an unset slot or a failed copy.
    int decodeValue(int slot, KRATOffsetItem& scratch, KRAVMBuf* buf) const;
    // Releases the slot's value through scratch; an unset slot releases
    // nothing.
    void freeValue(int slot, KRATOffsetItem& scratch);

    int getCount() const { return m_count; }
    int getOffset() const { return m_offset; }
    KRAVMAccessBufs* getAccessBufs() const { return m_bufs; }

protected:
    KRAVMBuf* readBuf() const { return m_bufs == nullptr ? nullptr : m_bufs->read(); }
    KRAVMBuf* writeBuf() const { return m_bufs == nullptr ? nullptr : m_bufs->write(); }
    // The stored offset of slot, -1 without a stored record.
    int storedSlot(int slot) const;
    bool hasRecord() const { return m_record != nullptr; }
    // True when the value in the slot loads: a -1 from decodeValue is then
    // a failure rather than an unset slot.
    bool isSet(int slot) const { return getValue(slot) != nullptr; }
    // decodeValue, and failed cleared when a set value cannot be copied.
    void storeValue(int* offsets, int slot, KRATOffsetItem& scratch, KRAVMBuf* buf, bool& ok) const;
    // Stores a list into buf, and ok cleared when it fails; a list that was
    // never changed and has no record stays -1 in its own read space.
    static void storeList(int* offsets, int slot, const class KRAOffsetArrayBase& list,
                          KRAVMBuf* buf, bool& ok);
    // Text values: the stored text of the slot, null when unset; the setter
    // refuses a null text with -1.
    const char* getText(int slot) const;
    int setText(int slot, const char* text);
    // Text from the stored bytes of a value.
    static const char* textOf(const void* raw);
    // The list handles of a record, each of them once.
    template <class... Lists>
    static bool anyModified(const Lists&... lists)
    {
        return (lists.isModified() || ...);
    }
    template <class... Lists>
    static void deallocateAll(Lists&... lists)
    {
        (lists.deallocate(nullptr, -1), ...);
    }

private:
    struct ChangeTable;

    int32_t m_count;
    KRAVMAccessBufs* m_bufs;
    int32_t m_offset;
    const uint8_t* m_record;
    ChangeTable* m_changes;
};

// The accessor pair of a text slot of a configuration record:
// get<Name>() reads the slot, set<Name>(text) changes it.
#define KRA_TEXT_SLOT(Name, slot)   \
    const char* get##Name() const   \
    {                               \
        return getText(slot);       \
    }                               \
    int set##Name(const char* text) \
    {                               \
        return setText(slot, text); \
    }
