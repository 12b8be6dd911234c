#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufHeap.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A list in one in-memory space (pair when given, else a new one) with
// entries for the given identifiers and states; every entry with a state
// above 1 gets a configuration with a host name.
struct ListFixture {
    ListFixture(const std::vector<int>& ids, const std::vector<int>& states = {},
                KRAVMAccessBufs* pair = nullptr)
    {
        bufs.reset(pair != nullptr ? pair : newInMemoryAccessBufs());
        list.reset(new KRAVEList(bufs.get(), -1, nullptr));
        for (size_t i = 0; i < ids.size(); ++i) {
            KRAVEEntry* entry = (*list)[ids[i]];
            int state = i < states.size() ? states[i] : 1;
            entry->setState(state);
            if (state > 1) {
                KRAVEConfig config(nullptr, bufs.get(), -1);
                config.setHostname("host");
                entry->setConfigOffset(config.decode(nullptr));
            }
        }
    }

    template <class It>
    std::vector<int> visit(It it) const
    {
        std::vector<int> ids;
        for (; it != list->end(); ++it)
            ids.push_back(it.entry()->veid());
        return ids;
    }

    std::unique_ptr<KRAVMAccessBufs> bufs;
    std::unique_ptr<KRAVEList> list;
};

TEST(VEList, EmptyListAndLookups)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAVEList empty(bufs.get(), -1, nullptr);
    EXPECT_TRUE(empty.begin(0) == empty.end());
    EXPECT_EQ(empty.mtime.time, 0);
    EXPECT_EQ(empty.mtime.counter, 1);
    EXPECT_TRUE(empty == empty);

    ListFixture f({101, 110});
    KRAVEEntry* inserted = (*f.list)[105];
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->veid(), 105);
    EXPECT_EQ(inserted->state(), 1);
    EXPECT_EQ(inserted->configOffset(), -1);
    EXPECT_EQ((*f.list)[105], inserted);
    EXPECT_EQ(f.list->size(), 3u);
    EXPECT_EQ(f.visit(f.list->begin(1)), (std::vector<int>{101, 105, 110}));
    EXPECT_TRUE(f.list->find(104) == f.list->end());
    auto found = f.list->find(110);
    ASSERT_TRUE(found != f.list->end());
    ASSERT_NE(*found, nullptr);
    EXPECT_EQ((*found)->veid(), 110);
    EXPECT_FALSE(*f.list == *f.list);
}

TEST(VEList, Filters)
{
    // stopped (3), running (5), stopped (3)
    ListFixture f({101, 102, 103}, {3, 5, 3});
    KRAVEListIterator running = f.list->begin(2);
    ASSERT_TRUE(running != f.list->end());
    EXPECT_EQ(running.entry()->veid(), 102);
    EXPECT_EQ((*running)->veid(), 102);
    EXPECT_STREQ(running->getHostname(), "host");
    ++running;
    EXPECT_TRUE(running == f.list->end());

    ListFixture states({1, 2, 3, 4, 5}, {0, 1, 2, 3, 261});
    EXPECT_EQ(states.visit(states.list->begin(4)), (std::vector<int>{4, 5}));
    EXPECT_EQ(states.visit(states.list->begin(6)), (std::vector<int>{5}));
    EXPECT_EQ(states.visit(states.list->begin(0)), (std::vector<int>{1, 2, 3, 4, 5}));
    KRAVEListIterator bare = states.list->begin(1);
    EXPECT_EQ(*bare, nullptr);
    KRAVEListIterator cores = states.list->begin(0);
    ASSERT_NE(*cores, nullptr);
    EXPECT_EQ(cores->veid(), 1);

    // Many filtered entries in a row cost no stack.
    std::vector<int> ids;
    for (int id = 1; id <= 20000; ++id)
        ids.push_back(id);
    ListFixture many(ids);
    EXPECT_TRUE(many.list->begin(4) == many.list->end());
}

TEST(VEList, RangeIterator)
{
    ListFixture f({100, 101, 103, 150, 200, 250});
    IDRangeArray ids;
    ids.insert(101, 103);
    ids.insert(200);
    EXPECT_EQ(f.visit(f.list->begin(ids, 1)), (std::vector<int>{101, 103, 200}));
    EXPECT_TRUE(f.list->begin(IDRangeArray(), 1) == f.list->end());
    ListFixture empty({});
    EXPECT_TRUE(empty.list->begin(ids, 0) == empty.list->end());
}

TEST(VEList, IteratorsCopyTheirCores)
{
    ListFixture f({101, 102}, {3, 3});
    KRAVEListIterator it = f.list->begin(0);
    KRAVEListIterator other = it;
    ++it;
    EXPECT_EQ(other->veid(), 101);
    other = it;
    EXPECT_EQ(other.position(), 1);
    EXPECT_EQ(other->veid(), 102);
    EXPECT_NE(*other, *it);

    KRAVEListConstIterator held = f.list->getVE(*(*f.list)[102]);
    ASSERT_NE(*held, nullptr);
    EXPECT_STREQ(held->getHostname(), "host");
}

TEST(VEList, LocalCopies)
{
    ListFixture f({101, 102}, {3, 5});
    KRAVEEntry* entry = (*f.list)[101];
    KRAOffsetArray<KRAQOSAlert> alerts(f.bufs.get(), -1);
    alerts.clear();
    entry->setAlerts(alerts.decode(f.bufs->write()));
    f.list->mtime = 1234L;

    std::unique_ptr<KRAVEList> entries(f.list->createLocalCopy(1));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->mtime, f.list->mtime);
    EXPECT_EQ(entries->getKRConfig(), nullptr);
    ASSERT_EQ(entries->size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const KRAVEEntry* copied = entries->getByIndex(i);
        EXPECT_EQ(copied->configOffset(), -1);
        EXPECT_EQ(copied->alerts(), -1);
        EXPECT_EQ(copied->state(), f.list->getByIndex(i)->state());
    }
    EXPECT_NE(f.list->getByIndex(0)->configOffset(), -1);
    EXPECT_NE(f.list->getByIndex(0)->alerts(), -1);

    std::unique_ptr<KRAVEList> full(f.list->createLocalCopy(0));
    ASSERT_NE(full, nullptr);
    EXPECT_NE(full->getAccessBufs()->read(), f.bufs->read());
    // Stored entries lie side by side (40-byte chunks), after the records
    // they point at.
    EXPECT_EQ(full->getIndexEntry(1).offset - full->getIndexEntry(0).offset, 40);
    EXPECT_LT(full->getByIndex(1)->configOffset(), full->getIndexEntry(0).offset);
    f.list.reset();
    f.bufs.reset();
    std::unique_ptr<KRAVECore> ve(full->getVE(1));
    ASSERT_NE(ve, nullptr);
    EXPECT_STREQ(ve->getHostname(), "host");
    EXPECT_TRUE(ve->isRunning());
    EXPECT_NE(full->getByIndex(0)->alerts(), -1);
}

// An in-memory space that runs a call once, at the next record loaded from
// it: a point in the middle of whatever reads the space then.
class InterruptingSpace : public KRAVMBufInMemory {
public:
    KRAVMBuf* copy() const override { return new InterruptingSpace(*this); }
    void* getRecord(int offset) override
    {
        if (*m_call) {
            std::function<void()> call;
            call.swap(*m_call);
            call();
        }
        return KRAVMBufInMemory::getRecord(offset);
    }
    void interruptNextLoad(std::function<void()> call) { *m_call = std::move(call); }

private:
    std::shared_ptr<std::function<void()>> m_call = std::make_shared<std::function<void()>>();
};

// The flags of a local copy are that call's own: storing the list from
// inside it (as another thread may at that moment) still stores the
// configurations.
TEST(VEList, LocalCopyFlagsStayWithItsCall)
{
    InterruptingSpace space;
    ListFixture f({101}, {3}, new KRAVMAccessBufs(&space, &space));
    std::unique_ptr<KRAVMAccessBufs> other(newInMemoryAccessBufs());
    int stored = -1;
    space.interruptNextLoad([&] { stored = f.list->decode(other->write()); });

    std::unique_ptr<KRAVEList> entries(f.list->createLocalCopy(KRAVEList::EntriesOnly));
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->getByIndex(0)->configOffset(), -1);
    ASSERT_NE(stored, -1);
    KRAVEList meanwhile(other.get(), stored, nullptr);
    ASSERT_EQ(meanwhile.size(), 1u);
    EXPECT_NE(meanwhile.getByIndex(0)->configOffset(), -1);
}

TEST(VEList, HandlesAndErase)
{
    ListFixture f({101, 102, 103}, {3, 3, 3});
    std::unique_ptr<KRAVEList> other(f.list->copy());
    (*f.list)[104];
    EXPECT_EQ(other->size(), 3u);
    (*f.list)[102]->setState(5);
    EXPECT_EQ(other->getByIndex(1)->state(), 5);

    KRAVMBuf* space = f.bufs->write();
    auto* heap = dynamic_cast<KRAVMBufHeap*>(space);
    uint32_t freed = heap->getFreed();
    KRAVEListIterator it = f.list->find(102);
    f.list->erase(it);
    EXPECT_EQ(it.entry()->veid(), 103);
    // The configuration's host name (5 bytes) and the entry (32).
    EXPECT_EQ(heap->getFreed() - freed, 5u + 32);
    EXPECT_EQ(f.visit(f.list->begin(1)), (std::vector<int>{101, 103, 104}));
}

TEST(VEList, ReadsAHandBuiltSpace)
{
    // Golden bytes: an entry array of two entries, their entries and a
    // configuration whose host name is "h", all laid out by hand.
    KRAVMBufInMemory space;
    int host = space.allocate(2);
    space.copyIn(host, "h", 2);
    std::vector<int32_t> slots(30, -1);
    slots[0] = host;
    int config = space.allocate(120);
    space.copyIn(config, slots.data(), 120);
    const int32_t first[8] = {config, 77, 1, 101, 0, 5, 0, -1};
    const int32_t second[8] = {-1, 0, 0, 205, 0, 2, 4, -1};
    int e1 = space.allocate(32);
    space.copyIn(e1, first, 32);
    int e2 = space.allocate(32);
    space.copyIn(e2, second, 32);
    const int32_t array[4] = {2, e1, e2, 0};
    int offset = space.allocate(16);
    space.copyIn(offset, array, 16);

    KRAVMAccessBufs pair(&space, &space);
    KRAVEList list(&pair, offset, nullptr);
    ASSERT_EQ(list.size(), 2u);
    KRAVEListIterator it = list.begin(0);
    EXPECT_EQ(it->veid(), 101);
    EXPECT_STREQ(it->getHostname(), "h");
    EXPECT_TRUE(it->isRunning());
    EXPECT_EQ(it.entry()->config().mtime.time, 77);
    ++it;
    EXPECT_EQ(it->veid(), 205);
    EXPECT_EQ(it->transition, 4);
    EXPECT_EQ(it->getHostname(), nullptr);
    EXPECT_EQ(list.search(205), 1);
    EXPECT_TRUE(list.find(101) != list.end());

    // A short entry record ends the walk there.
    int shortEntry = space.allocate(16);
    const int32_t broken[4] = {2, e1, shortEntry, 0};
    int brokenArray = space.allocate(16);
    space.copyIn(brokenArray, broken, 16);
    KRAVEList brokenList(&pair, brokenArray, nullptr);
    std::vector<int> seen;
    for (KRAVEListIterator b = brokenList.begin(1); b != brokenList.end(); ++b)
        seen.push_back(b.entry()->veid());
    EXPECT_EQ(seen, std::vector<int>{101});
}

// A space made of separate blocks holding exactly the given bytes, as a
// cache file mapped in pieces; ASan sees any read past a block.
class BlockSpace : public KRAVMBufHeap {
public:
    explicit BlockSpace(const std::vector<std::vector<uint8_t>>& images)
    {
        for (const std::vector<uint8_t>& image : images) {
            m_blocks.emplace_back(new uint8_t[image.size()], std::default_delete<uint8_t[]>());
            std::memcpy(m_blocks.back().get(), image.data(), image.size());
            getHeap()->addBlock(m_blocks.back().get(), static_cast<int>(image.size()));
        }
    }
    KRAVMBuf* copy() const override { return new BlockSpace(*this); }
    int allocMemory(void*, unsigned int) override { return -1; }

private:
    std::vector<std::shared_ptr<uint8_t>> m_blocks;
};

void put32(std::vector<uint8_t>& image, size_t at, int32_t value)
{
    if (image.size() < at + 4)
        image.resize(at + 4);
    std::memcpy(image.data() + at, &value, 4);
}

// A chunk holding an entry for veid in state at local offset at (its size
// word at at - 4).
void putEntry(std::vector<uint8_t>& image, size_t at, int veid, int state)
{
    const int32_t words[8] = {-1, 0, 0, veid, 0, state, 0, -1};
    put32(image, at - 4, 32);
    for (int i = 0; i < 8; ++i)
        put32(image, at + 4 * size_t(i), words[i]);
}

TEST(VEList, WalksStopWhereCheckedLoadsFail)
{
    // Block 0 (offsets 0-91): entries 101 at 4 and 102 at 40, and one at 76
    // whose chunk runs 16 bytes past the block into the next one.
    std::vector<uint8_t> first;
    putEntry(first, 4, 101, 3);
    putEntry(first, 40, 102, 1);
    put32(first, 72, 32);
    put32(first, 76, -1);
    first.resize(92);
    // Block 1 (92-187): entry 205 at 96, a whole entry at the misaligned
    // offset 134, a 16-byte chunk at 172.
    std::vector<uint8_t> second;
    putEntry(second, 4, 205, 5);
    putEntry(second, 42, 206, 5);
    put32(second, 76, 16);
    put32(second, 80, 207);
    second.resize(96);
    // Block 2 (from 188): the arrays, the last one claiming more than the
    // block holds.
    const std::vector<std::vector<int32_t>> arrays = {
        {4, 96, 40}, {4, 40, 76, 96}, {96, 134, 4}, {96, 172, 4}};
    std::vector<uint8_t> third;
    std::vector<int> offsets;
    for (const std::vector<int32_t>& array : arrays) {
        size_t at = third.size() + 4;
        put32(third, at - 4, int32_t(array.size() * 4 + 8));
        put32(third, at, int32_t(array.size()));
        for (size_t i = 0; i < array.size(); ++i)
            put32(third, at + 4 + 4 * i, array[i]);
        put32(third, at + 4 + 4 * array.size(), 0);
        offsets.push_back(188 + int(at));
    }
    put32(third, third.size(), 24);
    put32(third, third.size(), 3);
    offsets.push_back(188 + int(third.size()) - 4);

    BlockSpace space({first, second, third});
    KRAVMAccessBufs pair(&space, &space);
    const std::vector<std::vector<int>> walks = {{101, 205, 102}, {101, 102}, {205}, {205}, {}};
    const std::vector<std::vector<int>> existing = {{101, 205}, {101}, {205}, {205}, {}};
    for (size_t l = 0; l < offsets.size(); ++l) {
        KRAVEList list(&pair, offsets[l], nullptr);
        // The checked lookup of each entry in turn, up to the first that
        // fails.
        std::vector<int> checked;
        for (int i = 0; i < int(list.size()) && list.getByIndex(i) != nullptr; ++i)
            checked.push_back(list.getByIndex(i)->veid());
        EXPECT_EQ(checked, walks[l]) << l;
        std::vector<int> entries;
        std::vector<int> cores;
        std::vector<int> filtered;
        for (KRAVEListConstIterator it = list.begin(1); it != list.end(); ++it)
            entries.push_back(it.entry()->veid());
        for (KRAVEListConstIterator it = list.begin(0); it != list.end(); ++it)
            cores.push_back(it->veid());
        for (KRAVEListConstIterator it = list.begin(4); it != list.end(); ++it)
            filtered.push_back(it.entry()->veid());
        EXPECT_EQ(entries, walks[l]) << l;
        EXPECT_EQ(cores, walks[l]) << l;
        EXPECT_EQ(filtered, existing[l]) << l;
    }
}

} // namespace
