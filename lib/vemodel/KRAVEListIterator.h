// Iterators over the VE list: every entry, running or existing VEs only, or
// the VEs of an identifier set, each handing out a VE core per entry.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"
#include "lib/vemodel/KRAOffsetArrayBase.h"
#include "lib/vemodel/KRAOffsetArrayIteratorBase.h"
#include "lib/vemodel/KRAVEEntry.h"

#include <cstdint>
#include <vector>

class KRAVECore;
class KRAVEList;

// Filter flags: 1 entries only (no core is made), 2 running VEs only, 4
// existing VEs only (2 wins over 4). The iterator owns the core of the
// current entry and makes a fresh one at every step; a core taken through
// operator* must be copied to outlive the step.
class KRA_EXPORT KRAVEListIterator : public KRAOffsetArrayIteratorBase {
public:
    enum { EntriesOnly = 1, RunningOnly = 2, ExistingOnly = 4 };

    KRAVEListIterator()
        : m_judging(false), m_list(nullptr), m_flags(0), m_ve(nullptr), m_bare(false)
    {}
    // Rests on the first entry from position on that passes the filter.
    KRAVEListIterator(const KRAOffsetArrayBase* list, int position, int flags = 0);
    // Carries ve alone (no list, position 0) and owns it.
    explicit KRAVEListIterator(KRAVECore* ve);
    KRAVEListIterator(const KRAVEListIterator& other);
    // Takes other's position, flags and a copy of its core.
    KRAVEListIterator& operator=(const KRAVEListIterator& other);
    ~KRAVEListIterator() override
    {
        if (m_ve != nullptr)
            dropCore();
    }

    // Refreshes the entry for the position and re-applies the filter.
    void update() override;
    // Applies the filter from the current entry on and makes the core.
    void realUpdate();
    // Drops the own core; takes a copy of other's core and other's flags.
    void copy(const KRAVEListIterator& other);

    // The current stored entry, in place, when the bytes the step found hold
    // a whole entry at an address an entry may live at; null otherwise.
    KRAVEEntry* entry() const
    {
        const auto* stored = static_cast<const uint8_t*>(raw());
        if (m_list == nullptr || !isValid() || stored == nullptr)
            return nullptr;
        if (KRAVMSpan::sizeWord(stored - 4) < sizeof(KRAVEEntry) ||
            reinterpret_cast<uintptr_t>(stored) % alignof(KRAVEEntry) != 0)
            return nullptr;
        return reinterpret_cast<KRAVEEntry*>(const_cast<uint8_t*>(stored));
    }
    KRAVECore* operator*() const { return m_ve; }
    KRAVECore* operator->() const { return m_ve; }
    // An iterator that only carries a VE has nothing to step to.
    KRAVEListIterator& operator++()
    {
        if (array() == nullptr)
            invalidate();
        else
            step();
        return *this;
    }
    int flags() const { return m_flags; }

protected:
    // Moves to the next entry that passes the filter; a bare walk goes no
    // further than checking that the entry loads whole, any other walk goes
    // through realUpdate.
    void step()
    {
        if (advance() && !(m_bare && m_ve == nullptr && entry() != nullptr))
            realUpdate();
    }
    // What to do with the current entry: 0 rest here, 1 step on, -1 end.
    virtual int judge(const KRAVEEntry& entry);
    // The filter of the flags alone.
    bool passesFilter(const KRAVEEntry& entry) const;

    // Set by an iterator that overrides judge. It belongs to the object's
    // type, so assignment keeps it; a copy takes it (a plain copy of such an
    // iterator only judges through realUpdate more often than it needs to).
    bool m_judging;
    // Called whenever the list, the flags or m_judging change.
    void refreshBare()
    {
        m_bare = m_list != nullptr && !m_judging &&
                 (m_flags & (EntriesOnly | RunningOnly | ExistingOnly)) == EntriesOnly;
    }

private:
    void dropCore();

    // The list the array belongs to, found once.
    const KRAVEList* m_list;
    int32_t m_flags;
    KRAVECore* m_ve;
    // A walk over entries alone that nothing filters: a step rests on every
    // entry that loads whole.
    bool m_bare;
};

// The read-only form.
class KRA_EXPORT KRAVEListConstIterator : public KRAVEListIterator {
public:
    using KRAVEListIterator::KRAVEListIterator;
    KRAVEListConstIterator() = default;
    KRAVEListConstIterator(const KRAVEListIterator& other) : KRAVEListIterator(other) {}
    KRAVEListConstIterator& operator=(const KRAVEListConstIterator& other) = default;

    const KRAVECore* operator*() const { return KRAVEListIterator::operator*(); }
    const KRAVECore* operator->() const { return KRAVEListIterator::operator->(); }
    KRAVEListConstIterator& operator++()
    {
        KRAVEListIterator::operator++();
        return *this;
    }
};

// Walks only the entries whose identifier lies in a set; both are ascending,
// so one pass visits them all in order. The set is copied.
class KRA_EXPORT KRAVEListRangeIterator : public KRAVEListIterator {
public:
    KRAVEListRangeIterator(const KRAOffsetArrayBase* list, int position, const IDRangeArray& ids,
                           int flags = 0);
    KRAVEListRangeIterator(const KRAVEListRangeIterator& other) = default;
    KRAVEListRangeIterator& operator=(const KRAVEListRangeIterator& other) = default;
    ~KRAVEListRangeIterator() override = default;

    KRAVEListRangeIterator& operator++()
    {
        step();
        return *this;
    }

protected:
    int judge(const KRAVEEntry& entry) override;

private:
    std::vector<IDRange> m_ranges;
    size_t m_current;
};
