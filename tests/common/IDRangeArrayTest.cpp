/*
 * Tests a set of unsigned ids stored as sorted boundaries, where each start is marked 1 and each
 * end is marked -1. It covers insert, erase, intersect, containment, lookup and iteration, plus a
 * recording variant that reports boundary changes. Table cases build a start state with makeSet,
 * apply one operation, then compare the string form and check the stored boundaries with
 * wellFormed. A randomized test applies the same operations to the set and to a std::set model,
 * and after every step compares text, count and membership. Ids near 0 and near UINT_MAX are
 * exercised, and the string form prints ids as signed, so UINT_MAX reads as -1.
 */
#include "common/IDRangeArray.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Top id, printed as -1 by the string form; ranges ending here check that no end + 1 step wraps to
// 0.
const unsigned kMax = UINT_MAX;

// Exposes the boundaries so the tests can check the stored form itself.
class InspectedSet : public IDRangeArray {
public:
    using IDRangeArray::IDRangeArray;
    // The implicit copy assignment of InspectedSet hides the base one. This forwarding operator
    // lets tests assign a plain IDRangeArray and still get the derived reference back.
    InspectedSet& operator=(const IDRangeArray& other)
    {
        IDRangeArray::operator=(other);
        return *this;
    }
    // Read-only view of the base's protected boundaries, an ordered sequence of (id, mark) pairs.
    const Boundaries& stored() const { return boundaries; }
};

// Starts and ends alternate, each range is ordered, ranges neither overlap nor touch.
::testing::AssertionResult wellFormed(const InspectedSet& set)
{
    bool expectStart = true;
    bool havePreviousEnd = false;
    unsigned previousEnd = 0;
    unsigned start = 0;
    for (const auto& boundary : set.stored()) {
        // Marks must run 1, -1, 1, -1 in stored order.
        if (boundary.second != (expectStart ? 1 : -1))
            return ::testing::AssertionFailure() << "marks do not alternate at " << boundary.first;
        if (expectStart) {
            // Widened to 64 bits so that previousEnd = kMax plus 1 does not wrap to 0. A start
            // equal to previousEnd + 1 counts as touching: 1-4 followed by 5-8 fails, since insert
            // must merge them into 1-8.
            if (havePreviousEnd && uint64_t(boundary.first) <= uint64_t(previousEnd) + 1)
                return ::testing::AssertionFailure() << "ranges touch at " << boundary.first;
            start = boundary.first;
        } else {
            // A single id is stored as a start and an end at the same value, so equal is allowed.
            if (boundary.first < start)
                return ::testing::AssertionFailure() << "reversed range at " << start;
            previousEnd = boundary.first;
            havePreviousEnd = true;
        }
        expectStart = !expectStart;
    }
    // An odd number of boundaries ends while still waiting for an end mark.
    if (!expectStart)
        return ::testing::AssertionFailure() << "unclosed range";
    return ::testing::AssertionSuccess();
}

std::string text(const IDRangeArray& set)
{
    // The conversion is explicit. Per the cases, it joins ranges with commas, writes a single id
    // alone and a range as first-last.
    return static_cast<std::string>(set);
}

std::vector<std::pair<unsigned, unsigned>> ranges(const IDRangeArray& set)
{
    std::vector<std::pair<unsigned, unsigned>> out;
    // The range iterator is compared with end(), which the tests use interchangeably with
    // end_range() as the stop value.
    for (IDRangeArrayRangeIterator it = set.begin_range(); it != set.end(); ++it)
        out.emplace_back(it->first, (*it).last);
    return out;
}

typedef std::vector<std::pair<unsigned, unsigned>> Ranges;

InspectedSet makeSet(const Ranges& content)
{
    InspectedSet set;
    // Ranges go in one by one in the given order, so merging already happens while the start state
    // is built.
    for (const auto& range : content)
        set.insert(range.first, range.second);
    return set;
}

struct InsertCase {
    Ranges start;
    Ranges added;
    std::string expected;
};

TEST(IDRangeArrayTest, InsertMergesOverlappingAndAdjacentRanges)
{
    // Covers duplicates, either insertion order, adjacency without overlap, containment both ways,
    // the top id and the full 0..kMax range. The last two cases check makeSet alone and that an
    // empty set prints "".
    const std::vector<InsertCase> cases = {
        {{}, {{5, 5}, {5, 5}}, "5"},
        {{}, {{0, 0}, {0, 0}}, "0"},
        {{{0, 0}}, {{0, 3}}, "0-3"},
        {{}, {{1, 4}, {5, 8}}, "1-8"},
        {{}, {{5, 8}, {1, 4}}, "1-8"},
        {{{1, 3}}, {{3, 8}}, "1-8"},
        {{{3, 8}}, {{1, 3}}, "1-8"},
        {{{1, 10}}, {{3, 4}}, "1-10"},
        {{{3, 4}, {6, 8}}, {{1, 10}}, "1-10"},
        {{{1, 4}, {6, 10}}, {{5, 5}}, "1-10"},
        {{{1, 2}, {8, 9}}, {{4, 5}}, "1-2,4-5,8-9"},
        {{}, {{kMax, kMax}}, "-1"},
        {{{kMax - 1, kMax - 1}}, {{kMax, kMax}}, "-2--1"},
        {{}, {{0, kMax}}, "0--1"},
        {{{7, 7}, {kMax, kMax}}, {{0, kMax}}, "0--1"},
        {{{1, 3}, {7, 7}, {9, 12}}, {}, "1-3,7,9-12"},
        {{}, {}, ""},
    };
    for (const InsertCase& c : cases) {
        InspectedSet set = makeSet(c.start);
        for (const auto& range : c.added)
            set.insert(range.first, range.second);
        // The expected text doubles as the case label in failure messages.
        EXPECT_EQ(c.expected, text(set)) << "case " << c.expected;
        EXPECT_TRUE(wellFormed(set)) << "case " << c.expected;
    }

    IDRangeArray five;
    five.insert(5u);
    five.insert(5u);
    // size() counts stored boundaries, one start and one end for the single id 5, while count()
    // counts ids.
    EXPECT_EQ(2, five.size());
    EXPECT_EQ(1u, five.count());
    // The full range 0..kMax holds 2^32 ids, which do not fit in unsigned, and the count comes out
    // as 0.
    EXPECT_EQ(0u, IDRangeArray(0, kMax).count());
    // all is a shared set covering 1 through INT_MAX.
    EXPECT_EQ("1-2147483647", text(IDRangeArray::all));
}

struct EraseCase {
    Ranges start;
    std::pair<unsigned, unsigned> erased;
    std::string expected;
};

TEST(IDRangeArrayTest, EraseSplitsAndTrimsRanges)
{
    // Covers a split in the middle, trims at either end, erasing everything, ranges lying outside,
    // a span across gaps, and cutting the full range at 0 or kMax. For example, erasing 3-12 from
    // 1-3,5-9,12-14 leaves 1-2,13-14.
    const std::vector<EraseCase> cases = {
        {{{1, 10}}, {5, 5}, "1-4,6-10"},
        {{{1, 10}}, {1, 1}, "2-10"},
        {{{1, 10}}, {10, 10}, "1-9"},
        {{{1, 10}}, {0, kMax}, ""},
        {{{0, 0}, {5, 9}, {kMax, kMax}}, {0, kMax}, ""},
        {{{5, 9}}, {1, 3}, "5-9"},
        {{{5, 9}}, {10, 20}, "5-9"},
        {{{1, 3}, {5, 9}, {12, 14}}, {3, 12}, "1-2,13-14"},
        {{{0, kMax}}, {0, 0}, "1--1"},
        {{{0, kMax}}, {kMax, kMax}, "0--2"},
        {{{5, 5}}, {5, 5}, ""},
    };
    for (const EraseCase& c : cases) {
        InspectedSet set = makeSet(c.start);
        set.erase(c.erased.first, c.erased.second);
        EXPECT_EQ(c.expected, text(set)) << "case " << c.expected;
        EXPECT_TRUE(wellFormed(set)) << "case " << c.expected;
    }
}

struct IntersectCase {
    Ranges mine;
    Ranges theirs;
    std::string expected;
};

TEST(IDRangeArrayTest, IntersectKeepsCommonIds)
{
    // Ranges that meet on one id keep that id (1-5 with 5-9 gives 5), and an empty set on either
    // side gives an empty result.
    const std::vector<IntersectCase> cases = {
        {{{1, 10}}, {{3, 4}, {6, 8}}, "3-4,6-8"},
        {{{1, 5}}, {{5, 9}}, "5"},
        {{{5, 9}}, {{1, 5}}, "5"},
        {{{1, 10}}, {}, ""},
        {{}, {{1, 10}}, ""},
        {{{1, 2}, {5, 6}}, {{2, 5}}, "2,5"},
        {{{3, 5}}, {{3, 4}}, "3-4"},
        {{{3, 5}}, {{1, 9}}, "3-5"},
        {{{0, kMax}}, {{0, 0}, {kMax, kMax}}, "0,-1"},
        {{{5, 9}}, {{1, 3}}, ""},
    };
    for (const IntersectCase& c : cases) {
        InspectedSet set = makeSet(c.mine);
        set.intersect(makeSet(c.theirs));
        EXPECT_EQ(c.expected, text(set)) << "case " << c.expected;
        EXPECT_TRUE(wellFormed(set)) << "case " << c.expected;
    }
}

TEST(IDRangeArrayTest, SetFormsWithItselfLeaveTheSetAlone)
{
    IDRangeArray set = makeSet({{1, 3}, {7, 9}});
    // Each operation takes the set itself as argument. Erase included, all three are expected to
    // leave 1-3,7-9 unchanged.
    set.insert(set);
    set.intersect(set);
    set.erase(set);
    EXPECT_EQ("1-3,7-9", text(set));
}

TEST(IDRangeArrayTest, LookupsAndContainment)
{
    IDRangeArray set(1, 10);
    IDRangeArray empty;
    EXPECT_TRUE(set.contain(empty));
    EXPECT_TRUE(empty.contain(empty));
    EXPECT_TRUE(empty.find(3) == empty.end_range());
    EXPECT_TRUE(empty.begin_perve() == empty.end());
    // Bounds given high first, 7 then 3, are still accepted as the range 3-7.
    EXPECT_TRUE(set.contain(7, 3));
    EXPECT_TRUE(set.contain(1u));
    EXPECT_TRUE(set.contain(10u));
    EXPECT_FALSE(set.contain(0u));
    EXPECT_FALSE(set.contain(11u));
    // 5-11 runs past the last id 10, so it is not contained even though it starts inside.
    EXPECT_FALSE(set.contain(5, 11));
    EXPECT_TRUE(set.contain(makeSet({{2, 3}, {9, 10}})));
    EXPECT_FALSE(set.contain(makeSet({{2, 3}, {9, 11}})));

    IDRangeArray split = makeSet({{1, 3}, {7, 9}});
    // Both 3 and 7 are in the set, but the gap 4-6 is not, so 3-7 is not contained.
    EXPECT_FALSE(split.contain(3, 7));
    // find returns the range holding the id, here 7-9. An id in a gap or outside gives
    // end_range().
    IDRangeArrayRangeIterator found = split.find(8);
    ASSERT_TRUE(found != split.end());
    EXPECT_EQ(7u, found->first);
    EXPECT_EQ(9u, found->last);
    EXPECT_TRUE(split.find(5) == split.end_range());
    EXPECT_TRUE(split.find(7) != split.end());

    IDRange range(3, 5);
    // compare gives -1 for an id below the range, 0 inside it and 1 above it.
    EXPECT_EQ(-1, range.compare(2));
    EXPECT_EQ(0, range.compare(3));
    EXPECT_EQ(1, range.compare(6));
}

TEST(IDRangeArrayTest, IteratorsWalkIdsAndRanges)
{
    IDRangeArray set = makeSet({{1, 3}, {7, 7}});
    std::vector<unsigned> ids;
    // The per-id iterator expands each range into its ids in ascending order.
    for (IDRangeArrayPerVEIterator it = set.begin_perve(); it != set.end(); ++it)
        ids.push_back(*it);
    EXPECT_EQ(std::vector<unsigned>({1, 2, 3, 7}), ids);
    EXPECT_EQ(Ranges({{1, 3}, {7, 7}}), ranges(set));

    // Walking a range that ends at kMax must stop after kMax instead of wrapping to 0.
    IDRangeArray top(kMax - 1, kMax);
    ids.clear();
    for (IDRangeArrayPerVEIterator it = top.begin_perve(); it != top.end(); ++it)
        ids.push_back(*it);
    EXPECT_EQ(std::vector<unsigned>({kMax - 1, kMax}), ids);

    IDRangeArray copy = set;
    set.insert(20u);
    // The copy keeps its own boundaries, so a later insert on the original does not reach it.
    EXPECT_EQ("1-3,7", text(copy));
}

// Applies the same random changes to a set and to a std::set of ids, on a
// universe that has ids near 0 and near the top of the 32-bit range.
class Differential {
public:
    explicit Differential(unsigned seed) : random(seed) {}

    std::pair<unsigned, unsigned> randomRange()
    {
        // Picks one of two 41-id windows, 0..40 or kMax-40..kMax, so both ends of the 32-bit range
        // get hit.
        unsigned base = (random() % 2) ? 0u : kMax - 40;
        unsigned first = base + random() % 41;
        unsigned length = random() % 8;
        unsigned top = base + 40;
        // Clamps last to the top of the window. For example, with base kMax-40, first kMax-2 and
        // length 5, top - first is 2 < 5, so last = kMax instead of wrapping past it.
        unsigned last = (top - first < length) ? top : first + length;
        return {first, last};
    }

    void randomSet(InspectedSet* set, std::set<uint32_t>* model)
    {
        // Builds between 0 and 3 ranges, giving the same content in both structures.
        int rangesWanted = random() % 4;
        for (int i = 0; i < rangesWanted; ++i) {
            auto range = randomRange();
            set->insert(range.first, range.second);
            addTo(model, range);
        }
    }

    static void addTo(std::set<uint32_t>* model, std::pair<unsigned, unsigned> range)
    {
        // A 64-bit counter lets the loop end when range.second is kMax.
        for (uint64_t id = range.first; id <= range.second; ++id)
            model->insert(static_cast<uint32_t>(id));
    }

    // Rebuilds the expected string from sorted ids by grouping runs of consecutive ids. The
    // int32_t cast prints kMax as -1, matching the set's text.
    static std::string modelText(const std::set<uint32_t>& model)
    {
        std::string out;
        auto it = model.begin();
        while (it != model.end()) {
            uint32_t first = *it;
            uint32_t last = first;
            ++it;
            // At last = kMax, last + 1 wraps to 0, but no id can follow kMax in sorted order, so
            // the run simply ends.
            while (it != model.end() && *it == last + 1) {
                last = *it;
                ++it;
            }
            if (!out.empty())
                out += ',';
            out += std::to_string(static_cast<int32_t>(first));
            if (last != first)
                out += "-" + std::to_string(static_cast<int32_t>(last));
        }
        return out;
    }

    // Public so the test draws its operations from the same engine; one seed fixes the whole
    // sequence.
    std::mt19937 random;
};

TEST(IDRangeArrayTest, RandomChangesMatchAPlainSet)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Differential d(seed);
        InspectedSet set;
        std::set<uint32_t> model;
        for (int step = 0; step < 150; ++step) {
            // Values 0 and 1 insert a range (double weight), 2 erases a range, 3 intersects, 4
            // checks containment and then inserts a set, and 5 erases a set.
            int operation = d.random() % 6;
            auto range = d.randomRange();
            if (operation <= 1) {
                set.insert(range.first, range.second);
                Differential::addTo(&model, range);
            } else if (operation == 2) {
                set.erase(range.first, range.second);
                for (uint64_t id = range.first; id <= range.second; ++id)
                    model.erase(static_cast<uint32_t>(id));
            } else {
                InspectedSet other;
                std::set<uint32_t> otherModel;
                d.randomSet(&other, &otherModel);
                if (operation == 3) {
                    set.intersect(other);
                    std::set<uint32_t> kept;
                    for (uint32_t id : model)
                        if (otherModel.count(id))
                            kept.insert(id);
                    model.swap(kept);
                } else if (operation == 4) {
                    // Both sides are OR-ed with otherModel.empty(), so the containment check only
                    // bites when the other set holds ids.
                    EXPECT_EQ(std::includes(model.begin(), model.end(), otherModel.begin(),
                                            otherModel.end()) ||
                                  otherModel.empty(),
                              set.contain(other) || otherModel.empty());
                    set.insert(other);
                    model.insert(otherModel.begin(), otherModel.end());
                } else {
                    set.erase(other);
                    for (uint32_t id : otherModel)
                        model.erase(id);
                }
            }
            // ASSERT ends the whole test at the first mismatch, so later steps never run on a
            // corrupted state.
            ASSERT_TRUE(wellFormed(set)) << "seed " << seed << " step " << step;
            ASSERT_EQ(Differential::modelText(model), text(set))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(static_cast<unsigned>(model.size()), set.count());
            // The probe id falls near 0 or near kMax, like the ranges.
            unsigned probe = d.randomRange().first;
            ASSERT_EQ(model.count(probe) != 0, set.contain(probe))
                << "seed " << seed << " id " << probe;
        }
    }
}

typedef IDRangeArrayWithActions::Actions Actions;

// Builds an expected action set from (id, mark) pairs.
Actions actions(std::initializer_list<std::pair<unsigned, int>> list)
{
    Actions out;
    for (const auto& boundary : list)
        out.insert(IDRangeArrayAction(boundary));
    return out;
}

bool sameActions(const Actions& a, const Actions& b)
{
    if (a.size() != b.size())
        return false;
    // Sizes match, so both sets are walked in step in their own order, comparing id and mark.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->id != j->id || i->mark != j->mark)
            return false;
    return true;
}

TEST(IDRangeArrayTest, RecordingSetsFollowTheBoundaries)
{
    Actions inserted, erased;
    IDRangeArrayWithActions set(&inserted, &erased);
    set.insert(5, 10);
    EXPECT_TRUE(sameActions(actions({{5, 1}, {10, -1}}), inserted));
    // Erasing 7 cuts 5-10 into 5-6 and 8-10. The new end 6 and start 8 go into inserted, and
    // nothing goes into erased.
    set.erase(7u);
    EXPECT_TRUE(sameActions(actions({{5, 1}, {6, -1}, {8, 1}, {10, -1}}), inserted));
    EXPECT_TRUE(erased.empty());
    set.insert(6, 8);
    // Refilling 6-8 removes the end at 6 and the start at 8 again. Boundaries added and then
    // removed vanish from inserted and never show up in erased.
    EXPECT_TRUE(sameActions(actions({{5, 1}, {10, -1}}), inserted));
    EXPECT_TRUE(erased.empty());
    EXPECT_EQ("5-10", text(set));
}

TEST(IDRangeArrayTest, AssignmentAndClearRecordNothing)
{
    Actions inserted, erased;
    IDRangeArrayWithActions set(&inserted, &erased);
    // Assignment replaces the content without recording any boundary.
    set = IDRangeArray(5, 10);
    EXPECT_TRUE(inserted.empty());
    set.erase(5, 10);
    // The boundaries came from the unrecorded assignment, so removing them records them as erased.
    EXPECT_TRUE(sameActions(actions({{5, 1}, {10, -1}}), erased));
    set.insert(5, 10);
    EXPECT_TRUE(erased.empty());
    // Putting back the same boundaries takes them out of erased and records them as inserted.
    EXPECT_TRUE(sameActions(actions({{5, 1}, {10, -1}}), inserted));
    set.clear();
    // clear empties the set but leaves the recorded actions as they were.
    EXPECT_EQ(2u, inserted.size());
    EXPECT_TRUE(set.empty());

    // Changes of an existing range record the cut boundaries as inserted,
    // the removed ones as erased.
    Actions in2, out2;
    IDRangeArrayWithActions other(&in2, &out2);
    other = IDRangeArray(1, 10);
    // Intersecting 1-10 with 3-20 moves the start from 1 to 3. The new start is recorded as
    // inserted and the old one as erased, while the end at 10 stays.
    other.intersect(IDRangeArray(3, 20));
    EXPECT_TRUE(sameActions(actions({{3, 1}}), in2));
    EXPECT_TRUE(sameActions(actions({{1, 1}}), out2));

    // Null recorders are accepted, and changes then go unrecorded.
    IDRangeArrayWithActions plain(nullptr, nullptr);
    plain.insert(1, 4);
    plain.erase(2u);
    EXPECT_EQ("1,3-4", text(plain));

    // Actions order by id first; at the same id, an end mark sorts before a start mark.
    EXPECT_TRUE(IDRangeArrayAction({4, -1}) < IDRangeArrayAction({4, 1}));
    EXPECT_TRUE(IDRangeArrayAction({3, 1}) < IDRangeArrayAction({4, -1}));
}

} // namespace
