// Sets of unsigned 32-bit identifiers (VE ids, IPv4 addresses) held as sorted,
// merged inclusive ranges, with iterators per id and per range and a text form.
#pragma once

#include "common/Compiler.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One inclusive range of identifiers.
class KRA_EXPORT IDRange {
public:
    IDRange(unsigned low, unsigned high) : first(low), last(high) {}

    // -1 when id lies below the range, 1 when above, 0 inside.
    int compare(unsigned id) const
    {
        if (id < first)
            return -1;
        return id > last ? 1 : 0;
    }

    unsigned first;
    unsigned last;
};

class IDRangeArrayPerVEIterator;
class IDRangeArrayRangeIterator;

// The set is stored as boundaries: (first, +1) opens a range, (last, -1)
// closes it. Starts and ends alternate in map order, and no two ranges
// overlap or touch. Every change made by insert, erase and intersect goes
// through the three virtual hooks, so a derived class can watch them.
class KRA_EXPORT IDRangeArray {
public:
    typedef std::pair<unsigned, int> Boundary;
    typedef std::multimap<unsigned, int> Boundaries;
    typedef Boundaries::iterator position;
    typedef Boundaries::const_iterator const_position;

    IDRangeArray() = default;
    IDRangeArray(unsigned first, unsigned last);
    // Copies hold the boundaries only: a copy is always a plain set.
    IDRangeArray(const IDRangeArray& other) : boundaries(other.boundaries) {}
    IDRangeArray& operator=(const IDRangeArray& other);
    virtual ~IDRangeArray() = default;

    // Ranges must be given with first <= last.
    void insert(unsigned first, unsigned last);
    void insert(unsigned id) { insert(id, id); }
    void insert(const IDRange& range) { insert(range.first, range.last); }
    void insert(const IDRangeArray& other);

    void erase(unsigned first, unsigned last);
    void erase(unsigned id) { erase(id, id); }
    void erase(const IDRange& range) { erase(range.first, range.last); }
    void erase(const IDRangeArray& other);

    // Keeps only the ids that other holds too.
    void intersect(const IDRangeArray& other);

    IDRangeArrayRangeIterator find(unsigned id) const;
    bool contain(unsigned id) const;
    // True when both ids lie in one stored range (their order is not checked).
    bool contain(unsigned first, unsigned last) const;
    bool contain(const IDRangeArray& other) const;

    int size() const { return static_cast<int>(boundaries.size()); }
    bool empty() const { return boundaries.empty(); }
    void clear() { boundaries.clear(); }
    // Number of ids held, modulo 2^32 (the full range counts as 0).
    unsigned count() const;

    IDRangeArrayPerVEIterator begin_perve() const;
    IDRangeArrayRangeIterator begin_range() const;
    const_position end() const { return boundaries.end(); }
    IDRangeArrayPerVEIterator end_perve() const;
    IDRangeArrayRangeIterator end_range() const;

    // "1-3,7,9-12"; ids print as signed 32-bit numbers.
    operator std::string() const;

    // The set of every VE id, [1, 2147483647].
    static const IDRangeArray all;

protected:
    // Inserts after every boundary with the same id.
    virtual position insertInternal(const Boundary& boundary);
    // Inserts directly before hint (where the id fits).
    virtual position insertInternal(position& hint, const Boundary& boundary);
    virtual void eraseInternal(position where);

    Boundaries boundaries;

    friend class IDRangeArrayBaseIterator;

private:
    void eraseAll(const std::vector<position>& doomed);
};

// Walks the ranges of a set; stands on the end boundary of the current range.
class KRA_EXPORT IDRangeArrayBaseIterator {
public:
    IDRangeArrayBaseIterator(const IDRangeArray* ranges, IDRangeArray::const_position start);

    // Moves position to the end boundary of the range that starts at it.
    void update();

    bool operator==(const IDRangeArrayBaseIterator& other) const
    {
        return current == other.current && position == other.position;
    }
    bool operator!=(const IDRangeArrayBaseIterator& other) const { return !(*this == other); }
    bool operator==(const IDRangeArray::const_position& where) const { return position == where; }
    bool operator!=(const IDRangeArray::const_position& where) const { return position != where; }

protected:
    IDRangeArray::const_position position;
    unsigned current;
    const IDRangeArray* array;
};

// One id at a time, ascending.
class KRA_EXPORT IDRangeArrayPerVEIterator : public IDRangeArrayBaseIterator {
public:
    using IDRangeArrayBaseIterator::IDRangeArrayBaseIterator;
    IDRangeArrayPerVEIterator& operator++();
    const unsigned& operator*() const { return current; }
};

// One range at a time, ascending.
class KRA_EXPORT IDRangeArrayRangeIterator : public IDRangeArrayBaseIterator {
public:
    IDRangeArrayRangeIterator(const IDRangeArray* ranges, IDRangeArray::const_position start)
        : IDRangeArrayBaseIterator(ranges, start), range(1, 0)
    {}
    IDRangeArrayRangeIterator& operator++();
    const IDRange& operator*();
    const IDRange* operator->() { return &**this; }

private:
    IDRange range;
};

// One boundary recorded by IDRangeArrayWithActions; (k, -1) sorts before (k, +1).
class KRA_EXPORT IDRangeArrayAction {
public:
    explicit IDRangeArrayAction(const IDRangeArray::Boundary& boundary)
        : id(boundary.first), mark(boundary.second)
    {}

    bool operator<(const IDRangeArrayAction& other) const
    {
        if (id != other.id)
            return id < other.id;
        return mark < other.mark;
    }

    unsigned id;
    int mark;
};

// A set that records into two caller-owned sets which boundaries its changes
// added and which they removed, so the owner can replay the difference.
// With a null inserted set it records nothing.
class KRA_EXPORT IDRangeArrayWithActions : public IDRangeArray {
public:
    typedef std::set<IDRangeArrayAction> Actions;

    IDRangeArrayWithActions(Actions* insertedRecord, Actions* erasedRecord)
        : inserted(insertedRecord), erased(erasedRecord)
    {}
    // Assignment replaces the boundaries only, records nothing and keeps
    // this object's recording sets.
    IDRangeArrayWithActions& operator=(const IDRangeArray& other)
    {
        IDRangeArray::operator=(other);
        return *this;
    }
    IDRangeArrayWithActions& operator=(const IDRangeArrayWithActions& other)
    {
        IDRangeArray::operator=(other);
        return *this;
    }
    ~IDRangeArrayWithActions() override = default;

protected:
    position insertInternal(const Boundary& boundary) override;
    position insertInternal(position& hint, const Boundary& boundary) override;
    void eraseInternal(position where) override;

private:
    Actions* inserted;
    Actions* erased;
};
