#include "lib/vemodel/KRAVEListIterator.h"

#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/internal/StoredBytes.h"

#include <cstdint>

KRAVEListIterator::KRAVEListIterator(const KRAOffsetArrayBase* list, int position, int flags)
    : KRAOffsetArrayIteratorBase(list, position), m_list(dynamic_cast<const KRAVEList*>(list)),
      m_flags(flags), m_ve(nullptr), m_stepping(false)
{
    if (isValid())
        realUpdate();
}

KRAVEListIterator::KRAVEListIterator(KRAVECore* ve) : m_flags(0), m_ve(ve), m_stepping(false)
{
    setPosition(0);
}

KRAVEListIterator::KRAVEListIterator(const KRAVEListIterator& other)
    : KRAOffsetArrayIteratorBase(other), m_list(other.m_list), m_flags(other.m_flags),
      m_ve(other.m_ve == nullptr ? nullptr : other.m_ve->copy()), m_stepping(false)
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

KRAVEListIterator::~KRAVEListIterator()
{
    delete m_ve;
}

void KRAVEListIterator::dropCore()
{
    delete m_ve;
    m_ve = nullptr;
}

void KRAVEListIterator::copy(const KRAVEListIterator& other)
{
    KRAVECore* ve = other.m_ve == nullptr ? nullptr : other.m_ve->copy();
    dropCore();
    m_ve = ve;
    m_flags = other.m_flags;
}

KRAVEEntry* KRAVEListIterator::entry() const
{
    // The stored bytes the step already found, when they hold a whole entry
    // at an address an entry may live at.
    const void* stored = raw();
    if (m_list == nullptr || !isValid() || stored == nullptr ||
        kravm::recordSize(stored) < sizeof(KRAVEEntry) ||
        reinterpret_cast<uintptr_t>(stored) % alignof(KRAVEEntry) != 0)
        return nullptr;
    return static_cast<KRAVEEntry*>(const_cast<void*>(stored));
}

void KRAVEListIterator::update()
{
    KRAOffsetArrayIteratorBase::realUpdate();
    if (!m_stepping && isValid())
        realUpdate();
}

bool KRAVEListIterator::passesFilter(const KRAVEEntry& entry) const
{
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
    // Steps in a loop rather than through operator++'s own update, so a long
    // run of filtered entries costs no stack.
    while (isValid()) {
        const KRAVEEntry* current = entry();
        if (current == nullptr) {
            invalidate();
            break;
        }
        int verdict = judge(*current);
        if (verdict == 0)
            break;
        if (verdict < 0) {
            invalidate();
            break;
        }
        m_stepping = true;
        KRAOffsetArrayIteratorBase::operator++();
        m_stepping = false;
    }
    dropCore();
    if (!isValid() || (m_flags & EntriesOnly))
        return;
    m_ve = m_list->getVE(position());
    if (m_ve == nullptr)
        invalidate();
}

KRAVEListRangeIterator::KRAVEListRangeIterator(const KRAOffsetArrayBase* list, int position,
                                               const IDRangeArray& ids, int flags)
    : KRAVEListIterator(list, -1, flags), m_current(0)
{
    for (IDRangeArrayRangeIterator it = ids.begin_range(); it != ids.end(); ++it)
        m_ranges.push_back(*it);
    if (m_ranges.empty())
        return;
    KRAOffsetArrayIteratorBase::operator=(KRAOffsetArrayIteratorBase(list, position));
    if (isValid())
        realUpdate();
}

int KRAVEListRangeIterator::judge(const KRAVEEntry& entry)
{
    auto id = static_cast<unsigned>(entry.veid());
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
