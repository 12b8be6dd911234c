/*
 * Walks a VE list's stored entries, resting only where judge accepts and owning a fresh VE core
 * for each rest unless entries alone are asked for. realUpdate does all filtering and core making;
 * the range iterator overrides judge to move through an ascending identifier set alongside the
 * ascending list.
 */
#include "lib/vemodel/KRAVEListIterator.h"

#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"

#include <cstdint>

KRAVEListIterator::KRAVEListIterator(const KRAOffsetArrayBase* list, int position, int flags)
    : KRAOffsetArrayIteratorBase(list, position), m_judging(false),
      m_list(dynamic_cast<const KRAVEList*>(list)), m_flags(flags), m_ve(nullptr), m_bare(false)
{
    // Runs after m_list and m_flags are set, since the bare shortcut depends on both.
    refreshBare();
    if (isValid())
        realUpdate();
}

KRAVEListIterator::KRAVEListIterator(KRAVECore* ve)
    : m_judging(false), m_list(nullptr), m_flags(0), m_ve(ve), m_bare(false)
{
    setPosition(0);
}

KRAVEListIterator::KRAVEListIterator(const KRAVEListIterator& other)
    : KRAOffsetArrayIteratorBase(other), m_judging(other.m_judging), m_list(other.m_list),
      m_flags(other.m_flags), m_ve(other.m_ve == nullptr ? nullptr : other.m_ve->copy()),
      m_bare(other.m_bare)
{}

KRAVEListIterator& KRAVEListIterator::operator=(const KRAVEListIterator& other)
{
    if (this == &other)
        return *this;
    KRAOffsetArrayIteratorBase::operator=(other);
    m_list = other.m_list;
    copy(other);
    return *this;
}

void KRAVEListIterator::dropCore()
{
    delete m_ve;
    m_ve = nullptr;
}

void KRAVEListIterator::copy(const KRAVEListIterator& other)
{
    // Copied before the own core is dropped, so copying from itself still finds a core to copy.
    KRAVECore* ve = other.m_ve == nullptr ? nullptr : other.m_ve->copy();
    dropCore();
    m_ve = ve;
    m_flags = other.m_flags;
    refreshBare();
}

void KRAVEListIterator::update()
{
    KRAOffsetArrayIteratorBase::realUpdate();
    if (isValid())
        realUpdate();
}

bool KRAVEListIterator::passesFilter(const KRAVEEntry& entry) const
{
    // Running is tested first, so flags 6 keep running VEs only.
    if (m_flags & RunningOnly)
        return entry.status().isRunning();
    if (m_flags & ExistingOnly)
        return entry.status().isExisted();
    return true;
}

int KRAVEListIterator::judge(const KRAVEEntry& entry)
{
    return passesFilter(entry) ? 0 : 1;
}

void KRAVEListIterator::realUpdate()
{
    // Steps in a loop, so a long run of filtered entries costs no stack.
    const KRAVEEntry* current = nullptr;
    while (isValid()) {
        current = entry();
        if (current == nullptr) {
            invalidate();
            break;
        }
        int verdict = judge(*current);
        if (verdict == 0)
            break;
        // Only an overriding judge returns -1; the plain filter never ends the walk.
        if (verdict < 0) {
            invalidate();
            break;
        }
        advance();
    }
    // The previous entry's core goes in every case, so an ended walk or an entries-only walk holds
    // none.
    dropCore();
    if (!isValid() || (m_flags & EntriesOnly))
        return;
    // The core of the entry the step has checked already.
    m_ve = m_list->makeVE(*current);
    if (m_ve == nullptr)
        invalidate();
}

KRAVEListRangeIterator::KRAVEListRangeIterator(const KRAOffsetArrayBase* list, int position,
                                               const IDRangeArray& ids, int flags)
    : KRAVEListIterator(list, -1, flags), m_current(0)
{
    // Set before refreshBare so that step never passes over judge through the bare shortcut.
    m_judging = true;
    refreshBare();
    for (IDRangeArrayRangeIterator it = ids.begin_range(); it != ids.end(); ++it)
        m_ranges.push_back(*it);
    if (m_ranges.empty())
        return;
    // Placed only after the ranges are copied; realUpdate run inside the base constructor would
    // have used the plain judge.
    KRAOffsetArrayIteratorBase::operator=(KRAOffsetArrayIteratorBase(list, position));
    if (isValid())
        realUpdate();
}

int KRAVEListRangeIterator::judge(const KRAVEEntry& entry)
{
    auto id = static_cast<unsigned>(entry.veid());
    // m_current only moves forward. With ranges 10-20 and 40-50, id 5 is skipped, 15 rests, 30
    // drops the first range and is skipped, 45 rests, and 60 drops the last range and ends the
    // walk.
    while (m_current < m_ranges.size()) {
        int where = m_ranges[m_current].compare(id);
        if (where < 0)
            return 1;
        if (where == 0)
            return passesFilter(entry) ? 0 : 1;
        ++m_current;
    }
    return -1;
}
