/*
 * Keeps a set of ids as boundaries ordered by id, a start at each range's first id and an end at
 * its last, so [1,3] and [7,9] read 1 start, 3 end, 7 start, 9 end. Insert and erase add
 * boundaries, collect the ones made redundant and erase them at the end, merging ranges that
 * overlap or touch. Intersect walks both boundary lists together. The iterators read a start and
 * its closing end at a time, and the subclass wraps the three primitive edits to record each
 * change.
 */
#include "common/IDRangeArray.h"

#include "common/Conversions.h"

#include <iterator>

namespace {

// Role values of a boundary; update adds them up, so a start raises the depth by one and its end
// brings it back to zero.
const int kStart = 1;
const int kEnd = -1;

} // namespace

const IDRangeArray IDRangeArray::all(1, 2147483647u);

IDRangeArray::IDRangeArray(unsigned first, unsigned last)
{
    insert(first, last);
}

IDRangeArray& IDRangeArray::operator=(const IDRangeArray& other)
{
    if (this != &other)
        boundaries = other.boundaries;
    return *this;
}

IDRangeArray::position IDRangeArray::insertInternal(const Boundary& boundary)
{
    return boundaries.insert(boundary);
}

IDRangeArray::position IDRangeArray::insertInternal(position& hint, const Boundary& boundary)
{
    position added = boundaries.insert(hint, boundary);
    // When both share an id, as for a start added before an end to form a one-id range, the role
    // values are exchanged if the new element did not land directly before the hint, keeping the
    // new role ahead.
    if (hint == boundaries.end() || added->first != hint->first)
        return added;
    // Same id as the hint: the new boundary must read as standing before it.
    if (std::next(added) != hint)
        std::swap(added->second, hint->second);
    return hint;
}

void IDRangeArray::eraseInternal(position where)
{
    boundaries.erase(where);
}

void IDRangeArray::eraseAll(const std::vector<position>& doomed)
{
    for (position where : doomed)
        eraseInternal(where);
}

// Adds [first, last] and merges it with the ranges it overlaps or touches. With [1,3] and [7,9]
// stored, inserting [4,6] drops its end and 7's start, since 7 follows 6, and its start and 3's
// end likewise, leaving [1,9].
void IDRangeArray::insert(unsigned first, unsigned last)
{
    position start = insertInternal(Boundary(first, kStart));
    position end = insertInternal(Boundary(last, kEnd));
    std::vector<position> doomed;
    // Everything between the new boundaries lies inside the new range.
    for (position inside = std::next(start); inside != end; ++inside)
        doomed.push_back(inside);

    position next = std::next(end);
    if (next != boundaries.end()) {
        if (next->second == kEnd) {
            doomed.push_back(end); // ends inside a stored range
        } else if (next->first == last + 1) {
            doomed.push_back(end); // joins the range starting right after
            doomed.push_back(next);
        }
    }
    if (start != boundaries.begin()) {
        position previous = std::prev(start);
        if (previous->second == kStart) {
            doomed.push_back(start); // starts inside a stored range
        } else if (previous->first == first || previous->first == first - 1) {
            doomed.push_back(start); // joins the range ending there or right before
            doomed.push_back(previous);
        }
    }
    eraseAll(doomed);
}

void IDRangeArray::insert(const IDRangeArray& other)
{
    if (&other == this)
        return;
    for (IDRangeArrayRangeIterator range = other.begin_range(); range != other.end(); ++range)
        insert(range->first, range->last);
}

// Removes [first, last] from every range. With [1,10] stored, erase(4,6) finds low and high both
// on 10's end: an end at 3 is added before it, then, since high is an end, a start at 7, leaving
// [1,3] and [7,10].
void IDRangeArray::erase(unsigned first, unsigned last)
{
    position low = boundaries.lower_bound(first);
    position high = boundaries.upper_bound(last);
    if (low != boundaries.end() && low != boundaries.begin() && std::prev(low)->second == kStart)
        insertInternal(low, Boundary(first - 1, kEnd)); // cut the range reaching into [first, last]

    std::vector<position> doomed;
    for (position inside = low; inside != high; ++inside)
        doomed.push_back(inside);
    eraseAll(doomed);

    if (high != boundaries.end() && high->second == kEnd)
        insertInternal(high, Boundary(last + 1, kStart)); // the range going on past last
}

void IDRangeArray::erase(const IDRangeArray& other)
{
    if (&other == this)
        return;
    for (IDRangeArrayRangeIterator range = other.begin_range(); range != other.end(); ++range)
        erase(range->first, range->last);
}

// Keeps only ids also in other: our boundaries lying in gaps of other are doomed, and other's
// boundaries inside one of our ranges are copied in. With [1,10] here and [4,6] there, 1's start
// is doomed, a start at 4 and an end at 6 go before 10's end, and that end, past other's last
// range, is doomed, giving [4,6].
void IDRangeArray::intersect(const IDRangeArray& other)
{
    if (&other == this)
        return;
    std::vector<position> doomed;
    position mine = boundaries.begin();
    const_position theirs = other.boundaries.begin();
    const const_position theirEnd = other.boundaries.end();

    while (mine != boundaries.end() && theirs != theirEnd) {
        while (mine != boundaries.end() && theirs != theirEnd && mine->first <= theirs->first) {
            if (theirs->second == kStart) {
                if (mine->first == theirs->first) {
                    // Our range ends exactly where theirs starts; leaving the inner loop lets that
                    // start be copied in before our end, so the shared id stays.
                    if (mine->second == kEnd)
                        break;
                    ++theirs;
                    ++mine;
                } else {
                    doomed.push_back(mine++); // outside every range of other
                }
            } else {
                ++mine; // inside one of other's ranges: stays
            }
        }
        if (mine == boundaries.end())
            break;
        if (mine->second == kEnd) // other's boundary lies inside one of our ranges
            insertInternal(mine, Boundary(theirs->first, theirs->second));
        ++theirs;
    }
    for (; mine != boundaries.end(); ++mine)
        doomed.push_back(mine); // beyond other's last range
    eraseAll(doomed);
}

// The first boundary at or after id decides: a start matches only when it starts at id, while an
// end means id lies in the range whose start comes just before it.
IDRangeArrayRangeIterator IDRangeArray::find(unsigned id) const
{
    const_position low = boundaries.lower_bound(id);
    if (low == boundaries.end())
        return end_range();
    if (low->second == kStart)
        return low->first == id ? IDRangeArrayRangeIterator(this, low) : end_range();
    return IDRangeArrayRangeIterator(this, std::prev(low));
}

bool IDRangeArray::contain(unsigned id) const
{
    return find(id) != end();
}

bool IDRangeArray::contain(unsigned first, unsigned last) const
{
    IDRangeArrayRangeIterator range = find(first);
    return range != end() && range->compare(last) == 0;
}

bool IDRangeArray::contain(const IDRangeArray& other) const
{
    for (IDRangeArrayRangeIterator range = other.begin_range(); range != other.end(); ++range)
        if (!contain(range->first, range->last))
            return false;
    return true;
}

// Sums the range lengths: [1,3] and [7,10] give 3 + 4 = 7.
unsigned IDRangeArray::count() const
{
    unsigned total = 0;
    for (IDRangeArrayRangeIterator range = begin_range(); range != end(); ++range)
        total += range->last - range->first + 1;
    return total;
}

IDRangeArrayPerVEIterator IDRangeArray::begin_perve() const
{
    return IDRangeArrayPerVEIterator(this, boundaries.begin());
}

IDRangeArrayRangeIterator IDRangeArray::begin_range() const
{
    return IDRangeArrayRangeIterator(this, boundaries.begin());
}

IDRangeArrayPerVEIterator IDRangeArray::end_perve() const
{
    return IDRangeArrayPerVEIterator(this, boundaries.end());
}

IDRangeArrayRangeIterator IDRangeArray::end_range() const
{
    return IDRangeArrayRangeIterator(this, boundaries.end());
}

// Ranges separated by commas, a one-id range as a single number: [1,3] and [7,7] give "1-3,7".
IDRangeArray::operator std::string() const
{
    std::string text;
    for (IDRangeArrayRangeIterator range = begin_range(); range != end(); ++range) {
        if (!text.empty())
            text += ',';
        text += intToStr(static_cast<int>(range->first));
        if (range->last != range->first) {
            text += '-';
            text += intToStr(static_cast<int>(range->last));
        }
    }
    return text;
}

IDRangeArrayBaseIterator::IDRangeArrayBaseIterator(const IDRangeArray* ranges,
                                                   IDRangeArray::const_position start)
    : position(start), current(0), array(ranges)
{
    if (position != ranges->boundaries.end())
        update();
}

// Expects position on a start; adds role values until the depth is zero, leaving position on the
// closing end and current on the range's first id.
void IDRangeArrayBaseIterator::update()
{
    current = position->first;
    int depth = position->second;
    while (depth > 0) {
        ++position;
        depth += position->second;
    }
}

// Steps one id at a time until current reaches the end's id, then moves on to the next start:
// [3,5] yields 3, 4, 5.
IDRangeArrayPerVEIterator& IDRangeArrayPerVEIterator::operator++()
{
    if (current < position->first) {
        ++current;
    } else {
        ++position;
        if (position != array->end())
            update();
    }
    return *this;
}

IDRangeArrayRangeIterator& IDRangeArrayRangeIterator::operator++()
{
    ++position;
    if (position != array->end())
        update();
    return *this;
}

const IDRange& IDRangeArrayRangeIterator::operator*()
{
    range = IDRange(current, position->first);
    return range;
}

// While the inserted set is present, any recorded erase of the same boundary is dropped and the
// insert is recorded as well.
IDRangeArray::position IDRangeArrayWithActions::insertInternal(const Boundary& boundary)
{
    if (inserted) {
        IDRangeArrayAction action(boundary);
        erased->erase(action);
        inserted->insert(action);
    }
    return IDRangeArray::insertInternal(boundary);
}

IDRangeArray::position IDRangeArrayWithActions::insertInternal(position& hint,
                                                               const Boundary& boundary)
{
    // Here an insert matching a recorded erase only cancels it, so neither set keeps the boundary.
    if (inserted) {
        IDRangeArrayAction action(boundary);
        if (erased->erase(action) == 0)
            inserted->insert(action);
    }
    return IDRangeArray::insertInternal(hint, boundary);
}

void IDRangeArrayWithActions::eraseInternal(position where)
{
    // Erasing a boundary recorded as inserted cancels that record; otherwise the erase is
    // recorded.
    if (inserted) {
        IDRangeArrayAction action(*where);
        if (inserted->erase(action) == 0)
            erased->insert(action);
    }
    IDRangeArray::eraseInternal(where);
}
