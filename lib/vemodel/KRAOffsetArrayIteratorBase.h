// The position of an iterator over an offset array, and the write-back of an
// edited item.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVMBuf.h"

#include <cstdint>

class KRAOffsetArrayBase;

// Position -1 is the end and any invalid place; iterators compare by position
// alone, so one that ran past the last item equals end().
class KRA_EXPORT KRAOffsetArrayIteratorBase {
public:
    KRAOffsetArrayIteratorBase() : m_array(nullptr), m_position(-1), m_raw(nullptr) {}
    KRAOffsetArrayIteratorBase(const KRAOffsetArrayBase* array, int position);
    KRAOffsetArrayIteratorBase(const KRAOffsetArrayIteratorBase&) = default;
    KRAOffsetArrayIteratorBase& operator=(const KRAOffsetArrayIteratorBase&) = default;
    virtual ~KRAOffsetArrayIteratorBase() = default;

    // Refreshes after the position changed.
    virtual void update() { realUpdate(); }
    // Stores the current item into buf; the untyped iterator cannot.
    virtual int decodeCurrentItem(KRAVMBuf* /*buf*/) { return -1; }

    // Finds the current item's stored bytes; invalid past the end or where
    // the item does not load.
    void realUpdate();

    KRAOffsetArrayIteratorBase& operator++();
    bool operator==(const KRAOffsetArrayIteratorBase& other) const
    {
        return m_position == other.m_position;
    }
    bool operator!=(const KRAOffsetArrayIteratorBase& other) const { return !(*this == other); }

    bool isValid() const { return m_position != -1; }
    int position() const { return m_position; }
    void invalidate() { m_position = -1; }
    const KRAOffsetArrayBase* array() const { return m_array; }

    // Stores the current (possibly edited) item into the array's write space
    // and makes the array refer to it, releasing the old record. 0, or -1
    // with the array unchanged when it cannot be stored.
    int commit();

protected:
    const void* raw() const { return m_raw; }
    // Places an iterator that carries something other than an item (a VE
    // list iterator holding one VE) without looking at an array.
    void setPosition(int position) { m_position = position; }
    // Moves to the next item and finds its stored bytes without update();
    // false, and invalid, past the end or where the item does not load.
    // Defined with the array.
    inline bool advance();

private:
    const KRAOffsetArrayBase* m_array;
    int32_t m_position;
    const void* m_raw;
    // The block the last item loaded from, which the next items are checked
    // against before their space is asked.
    KRAVMSpan m_span;
};
