/*
 * Tests KRAOffsetArray, a view over a stored record of a count followed by item offsets. Edits go
 * to a private index: new items are stored in the write space of its KRAVMAccessBufs, and decode
 * copies into a target only the items that live elsewhere. StoredList builds a list in the write
 * space and stores it into the read space. texts iterates a view and storedCount reads the raw
 * count word. The later tests cover copy-on-edit, commit, borrowed complex lists, failed stores
 * and a sorted subclass keyed by an int.
 */
#include "LimitedSpace.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "lib/vemodel/KRAVMString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kralibtest::LimitedSpace;

using Strings = KRAOffsetArray<KRAVMString>;

// A read space holding one stored list of texts, and a separate write space.
struct StoredList {
    explicit StoredList(const std::vector<const char*>& texts)
    {
        // Offset -1 gives an empty view, and each push_back stores its text in pair's write space.
        Strings building(&pair, -1);
        for (const char* text : texts)
            building.push_back(KRAVMString(text));
        // Decoding into the read space leaves the stored list there; the write space keeps its own
        // copies of the texts.
        offset = building.decode(pair.read());
    }

    KRAVMBufInMemory read;
    KRAVMBufInMemory write;
    KRAVMAccessBufs pair{&read, &write};
    // The list was built in the write space and stored into the read one.
    int offset = -1;
};

std::vector<std::string> texts(const Strings& list)
{
    std::vector<std::string> result;
    for (auto it = list.begin(); it != list.end(); ++it)
        result.push_back(it->getText());
    return result;
}

// The first word of a stored list is its count.
int storedCount(KRAVMBuf& buf, int offset)
{
    int count = -1;
    buf.copyOut(&count, offset, 4);
    return count;
}

TEST(OffsetArray, EmptyAndNullViews)
{
    KRAVMBufInMemory space;
    KRAVMAccessBufs pair(&space, &space);
    // Offset -1 and default construction both give a null view. push_back, erasing to empty and
    // clear each leave it non-null, so null marks "no list" apart from "empty list".
    Strings none(&pair, -1);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_TRUE(none.begin() == none.end());
    EXPECT_TRUE(none.isNull());
    Strings own;
    EXPECT_TRUE(own.isNull());
    ASSERT_EQ(own.push_back(KRAVMString("x")), 0);
    EXPECT_FALSE(own.isNull());
    auto it = own.begin();
    own.erase(it);
    EXPECT_EQ(own.size(), 0u);
    EXPECT_FALSE(own.isNull());
    Strings cleared(&pair, -1);
    cleared.clear();
    EXPECT_FALSE(cleared.isNull());
}

TEST(OffsetArray, PushBackCopiesTheIndexNotTheItems)
{
    StoredList stored({"a", "b", "c"});
    Strings list(&stored.pair, stored.offset);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list.isModified());
    ASSERT_EQ(list.push_back(KRAVMString("d")), 0);
    EXPECT_EQ(list.size(), 4u);
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(list.getIndexEntry(i).buf, stored.pair.read());
    EXPECT_EQ(list.getIndexEntry(3).buf, stored.pair.write());
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(storedCount(stored.read, stored.offset), 3);
}

TEST(OffsetArray, DecodeCopiesOnlyForeignItems)
{
    StoredList stored({"a", "b"});
    Strings list(&stored.pair, stored.offset);
    uint32_t top = stored.read.getHeap()->top;
    // Decoding into the space the list already lives in returns the same offset and allocates
    // nothing.
    EXPECT_EQ(list.decode(stored.pair.read()), stored.offset);
    EXPECT_EQ(stored.read.getHeap()->top, top);

    int copy = list.decode(&stored.write);
    ASSERT_NE(copy, -1);
    uint32_t request = 0;
    // The word before an allocation holds its size. 16 bytes fit a count word, two offset words
    // and one more word, the shape of the record built by hand further down.
    stored.write.copyOut(&request, copy - 4, 4);
    EXPECT_EQ(request, 16u);
    KRAVMAccessBufs other(&stored.write, &stored.write);
    EXPECT_EQ(texts(Strings(&other, copy)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Strings(&other, copy) == list);
}

TEST(OffsetArray, ClearAndEraseLeaveStorage)
{
    StoredList stored({"a", "b", "c", "d", "e"});
    Strings list(&stored.pair, stored.offset);
    auto it = list.begin();
    ++it;
    // erase and clear change only the index: nothing is freed, and a fresh view over the offset
    // still sees all five texts.
    list.erase(it);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "c", "d", "e"}));
    EXPECT_EQ(stored.read.getFreed(), 0u);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(storedCount(stored.read, stored.offset), 5);
    EXPECT_EQ(texts(Strings(&stored.pair, stored.offset)).size(), 5u);
}

TEST(OffsetArray, EqualityAndAssignment)
{
    Strings a;
    Strings b;
    EXPECT_TRUE(a == b);
    a.push_back(KRAVMString("x"));
    EXPECT_FALSE(a == b);
    b.push_back(KRAVMString("x"));
    EXPECT_TRUE(a == b);
    b.push_back(KRAVMString("y"));
    EXPECT_FALSE(a == b);

    Strings c;
    // assign stores copies of the items in the target's write space.
    c.assign(b);
    EXPECT_EQ(texts(c), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(c.getIndexEntry(0).buf, c.getAccessBufs()->write());
    Strings d(b);
    Strings e;
    e = d;
    // A copy gets its own access pair but reads the same space.
    EXPECT_NE(e.getAccessBufs(), b.getAccessBufs());
    EXPECT_EQ(e.getAccessBufs()->read(), b.getAccessBufs()->read());
    EXPECT_EQ(texts(e), (std::vector<std::string>{"x", "y"}));
}

TEST(OffsetArray, CommitStoresTheEditedItem)
{
    using Rates = KRAOffsetArray<KRAInterfaceRate>;
    KRAVMBufInMemory read;
    KRAVMBufInMemory write;
    KRAVMAccessBufs pair(&read, &write);
    Rates building(&pair, -1);
    building.push_back(KRAInterfaceRate("eth0", 1, 10));
    building.push_back(KRAInterfaceRate("eth1", 1, 20));
    Rates list(&pair, building.decode(pair.read()));

    auto it = list.begin();
    ++it;
    *it = KRAInterfaceRate("eth1", 2, 30);
    // commit stores the edited item in the write space, points index entry 1 there and frees the
    // old stored copy in the read space.
    ASSERT_EQ(it.commit(), 0);
    EXPECT_EQ(list.getIndexEntry(1).buf, pair.write());
    EXPECT_EQ(read.getFreed(), 4u + 17);
    auto again = list.begin();
    ++again;
    EXPECT_TRUE(*again == KRAInterfaceRate("eth1", 2, 30));
    EXPECT_EQ(list.find(KRAInterfaceRate("eth0", 1, 10)).position(), 0);
}

TEST(OffsetArray, BorrowedListStartsEmptyOnItsFirstChange)
{
    KRAVMBufInMemory space;
    KRAVMAccessBufs pair(&space, &space);
    using Rates = KRAComplexOffsetArray<KRAInterfaceRate>;
    Rates node(&pair);
    node.push_back(KRAInterfaceRate("eth0", 1, 10));
    node.push_back(KRAInterfaceRate("eth1", 1, 20));
    Rates lender(&pair);
    lender.init(node.decode(pair.read()));

    Rates ve(&pair);
    // The borrowed view shows the lender's two items. Its first change drops them and starts from
    // empty, so the size becomes 1 rather than 3.
    ve.initComplex(lender);
    EXPECT_EQ(ve.size(), 2u);
    ASSERT_EQ(ve.push_back(KRAInterfaceRate("krnet0", 3, 5)), 0);
    ASSERT_EQ(ve.size(), 1u);
    EXPECT_TRUE(*ve.begin() == KRAInterfaceRate("krnet0", 3, 5));

    Rates dropped(&pair);
    dropped.initComplex(lender);
    // removeComplex leaves the view empty and null.
    dropped.removeComplex();
    EXPECT_EQ(dropped.size(), 0u);
    EXPECT_TRUE(dropped.isNull());
}

TEST(OffsetArray, FailedDecodePublishesNothing)
{
    // Each text "a" takes 2 bytes with its NUL. With limit allocations allowed, that many texts
    // are stored and then freed once the next allocation fails, so 2 * limit bytes come back. At
    // limit 3 the three texts fit and the array record itself is refused.
    for (int limit = 0; limit < 4; ++limit) {
        Strings list;
        for (const char* text : {"a", "b", "c"})
            list.push_back(KRAVMString(text));
        LimitedSpace target(limit);
        EXPECT_EQ(list.decode(&target), -1) << limit;
        EXPECT_EQ(target.getFreed(), uint32_t(2 * limit)) << limit;
    }
    LimitedSpace full(0);
    KRAVMAccessBufs pair(&full, &full);
    Strings refused(&pair, -1);
    EXPECT_EQ(refused.push_back(KRAVMString("a")), -1);
    EXPECT_TRUE(refused.isNull());
}

TEST(OffsetArray, StoredMinusOneSlotEndsTheIteration)
{
    KRAVMBufInMemory space;
    KRAVMAccessBufs pair(&space, &space);
    int a = KRAVMString("a").decode(&space);
    // Count 3, then slots a, -1 and a, then a closing zero word.
    int32_t record[] = {3, a, -1, a, 0};
    int offset = space.allocate(sizeof record);
    space.copyIn(offset, record, sizeof record);
    Strings list(&pair, offset);
    EXPECT_EQ(list.size(), 3u);
    // size reports the stored count, but iteration stops at the -1 slot, so the third slot's "a"
    // is never reached.
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a"}));
}

// A fixed-size record keyed by an id, as the VE list's entries are.
struct Entry {
    // Two 32-bit words stored by a byte copy; only the key takes part in search and comparison.
    explicit Entry(int32_t id = 0) : key_(id), payload(0) {}
    int32_t key() const { return key_; }
    int32_t key_;
    int32_t payload;
};

class EntryIterator : public KRAOffsetArrayIteratorBase {
public:
    EntryIterator() = default;
    EntryIterator(const KRAOffsetArrayBase* array, int position)
        : KRAOffsetArrayIteratorBase(array, position)
    {}
};

// EntryList supplies the three storage operations the sorted base leaves open: storing, comparing
// and freeing one item.
class EntryList : public KRASortedOffsetArray<Entry, int, EntryIterator> {
public:
    explicit EntryList(KRAVMAccessBufs* bufs) : KRASortedOffsetArray(bufs) {}
    // Copies the raw Entry into a fresh allocation in buf and returns that offset, or -1 when the
    // allocation fails.
    int decodeItem(void* raw, KRAVMBuf* buf) const override
    {
        int offset = buf->allocate(sizeof(Entry));
        if (offset != -1)
            buf->copyIn(offset, raw, sizeof(Entry));
        return offset;
    }
    bool compareItems(void* a, void* b) const override
    {
        return static_cast<Entry*>(a)->key() == static_cast<Entry*>(b)->key();
    }
    // Frees the item's storage through its own index entry, in whichever space that entry points
    // to.
    void freeItem(int i) override
    {
        KRAOffsetIndex entry = getIndexEntry(static_cast<unsigned int>(i));
        entry.buf->deallocate(entry.offset);
    }
};

TEST(OffsetArray, SortedSearchFindsTheInsertionIndex)
{
    KRAVMBufInMemory space;
    KRAVMAccessBufs pair(&space, &space);
    EntryList list(&pair);
    // search returns the insertion index: on keys 10, 20, 30 it gives 0 for 5 and 10, 1 for 15 and
    // 20, 2 for 25 and 3 for 31.
    EXPECT_EQ(list.search(7), 0);
    ASSERT_EQ(list.findOrInsert(10), 0);
    EXPECT_EQ(list.search(10), 0);
    EXPECT_EQ(list.search(11), 1);
    ASSERT_EQ(list.findOrInsert(30), 1);
    ASSERT_EQ(list.findOrInsert(20), 1);
    // findOrInsert on an existing key returns that key's index and adds nothing.
    EXPECT_EQ(list.findOrInsert(20), 1);
    struct Case {
        int key;
        int index;
    };
    for (Case c : {Case{5, 0}, Case{10, 0}, Case{15, 1}, Case{20, 1}, Case{25, 2}, Case{31, 3}})
        EXPECT_EQ(list.search(c.key), c.index) << c.key;
    // list[key] gives a pointer into the stored item, so this write is visible through getByIndex.
    list[20]->payload = 7;
    EXPECT_EQ(list.getByIndex(1)->payload, 7);
    EXPECT_EQ(list.find(20).position(), 1);
    EXPECT_TRUE(list.find(21) == list.end());

    EntryIterator it = list.find(10);
    // erase frees one Entry's storage. The iterator keeps position 0, which now holds key 20.
    list.erase(it);
    EXPECT_EQ(it.position(), 0);
    EXPECT_EQ(space.getFreed(), sizeof(Entry));
    EXPECT_EQ(list.getByIndex(0)->key(), 20);
    EntryIterator last = list.find(30);
    list.erase(last);
    // Erasing the last item leaves its iterator invalid.
    EXPECT_FALSE(last.isValid());
}

TEST(OffsetArray, SortedInsertThatCannotStoreChangesNothing)
{
    LimitedSpace space(1);
    KRAVMAccessBufs pair(&space, &space);
    EntryList list(&pair);
    // LimitedSpace(1) spends its only allocation on key 10.
    ASSERT_EQ(list.findOrInsert(10), 0);
    EXPECT_EQ(list.findOrInsert(20), -1);
    // list[30] also needs a new item, so it gets nullptr and the size stays 1.
    EXPECT_EQ(list[30], nullptr);
    EXPECT_EQ(list.size(), 1u);
}

} // namespace
