/*
 * Exercises the in-memory VM buffer heap. It covers the chunk layout of allocations, block growth,
 * counting of freed bytes, and one space shared by copied handles and access pairs. It also covers
 * the private write pair, the limit of signed offsets, and readers running while the space grows.
 * Each allocation returns the offset of a payload whose 4-byte size word sits just in front of it.
 * ClaimingSpace reaches the offset limit by registering huge blocks that are backed by a single
 * page.
 */
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Reads the size stored in the 4 bytes in front of a payload offset, which is the size that was
// asked for.
uint32_t sizeWord(KRAVMBuf& buf, int offset)
{
    uint32_t word = 0;
    buf.copyOut(&word, offset - 4, 4);
    return word;
}

TEST(VMBufHeap, AllocationFollowsTheChunkLayout)
{
    KRAVMBufInMemory buf;
    EXPECT_EQ(buf.getPoint(0), nullptr);
    // A chunk is the 4-byte size word plus the payload, rounded up to 8. For 28, 4 + 28 = 32 sets
    // top to 32, so the next payload starts at 36. For 32, 4 + 32 = 36 rounds to 40, giving top
    // 72. Even 0 takes 8 bytes: payload at 76, top 80.
    EXPECT_EQ(buf.allocate(28), 4);
    ASSERT_EQ(buf.getHeap()->getBlockCount(), 1);
    EXPECT_EQ(buf.getHeap()->getBlock(0).start, 0);
    EXPECT_EQ(buf.getHeap()->getBlock(0).size(), 65536);
    EXPECT_EQ(sizeWord(buf, 4), 28u);
    EXPECT_EQ(buf.getHeap()->top, 32u);
    EXPECT_EQ(buf.allocate(32), 36);
    EXPECT_EQ(buf.getHeap()->top, 72u);
    int empty = buf.allocate(0);
    EXPECT_EQ(empty, 76);
    EXPECT_EQ(buf.getHeap()->top, 80u);
    // The first block spans offsets 0 to 65535, so only offsets inside it resolve.
    EXPECT_EQ(buf.getPoint(-1), nullptr);
    EXPECT_EQ(buf.getPoint(65536), nullptr);
    EXPECT_NE(buf.getPoint(65535), nullptr);
}

TEST(VMBufHeap, PaddingAndPayloadStartZeroed)
{
    KRAVMBufInMemory buf;
    int a = buf.allocate(3);
    std::memset(buf.getPoint(a), 0xff, 3);
    int b = buf.allocate(1);
    const auto* bytes = static_cast<const uint8_t*>(buf.getPoint(0));
    // Size word 3, the three 0xff payload bytes, one zero pad byte to reach 8, then size word 1
    // for b at 12, with its payload and padding zeroed.
    const uint8_t expected[16] = {3, 0, 0, 0, 0xff, 0xff, 0xff, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(b, 12);
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
}

TEST(VMBufHeap, GrowthSkipsTheTailAndDoubles)
{
    KRAVMBufInMemory buf;
    ASSERT_EQ(buf.allocate(65536 - 12), 4); // leaves 4 bytes in the first block
    // The 40-byte chunk does not fit behind the first block's top. A second block therefore begins
    // at 65536, twice the first block's size, and the payload lands at 65536 + 4.
    EXPECT_EQ(buf.allocate(36), 65540);     // a 40-byte chunk
    ASSERT_EQ(buf.getHeap()->getBlockCount(), 2);
    EXPECT_EQ(buf.getHeap()->getBlock(1).start, 65536);
    EXPECT_EQ(buf.getHeap()->getBlock(1).size(), 131072);
    EXPECT_NE(buf.getPoint(65532), nullptr);
    EXPECT_EQ(buf.getRange(65532, 8), nullptr); // never across blocks
}

TEST(VMBufHeap, LargeRequestGetsItsOwnRoundedBlock)
{
    KRAVMBufInMemory buf;
    ASSERT_EQ(buf.allocate(0), 4);
    // The chunk of 4 + 262144 bytes exceeds a doubled block of 131072, so the block is rounded up
    // to whole multiples of 65536, which is 5 × 65536. The payload still opens the new block.
    int offset = buf.allocate(4 * 65536);
    EXPECT_EQ(offset, 65540);
    ASSERT_EQ(buf.getHeap()->getBlockCount(), 2);
    EXPECT_EQ(buf.getHeap()->getBlock(1).size(), 5 * 65536);
}

TEST(VMBufHeap, FreedCountsRequestedSizes)
{
    KRAVMBufInMemory buf;
    int offset = buf.allocate(5);
    // A negative offset is ignored. Freeing then counts the 5 bytes asked for, not the 8-byte
    // chunk.
    buf.deallocate(-1);
    EXPECT_EQ(buf.getFreed(), 0u);
    buf.deallocate(offset);
    EXPECT_EQ(buf.getFreed(), 5u);
}

TEST(VMBufHeap, HandlesShareTheSpace)
{
    auto* first = new KRAVMBufInMemory;
    int offset = first->allocate(4);
    first->copyIn(offset, "abc", 4);
    // The copy keeps the space alive after the first handle is deleted. Allocation continues
    // behind the first chunk: 4 + 4 fills 8, so the next payload is at 12.
    std::unique_ptr<KRAVMBuf> second(first->copy());
    delete first;
    EXPECT_STREQ(static_cast<const char*>(second->getPoint(offset)), "abc");
    EXPECT_EQ(second->allocate(8), 12);
}

TEST(VMBufHeap, AccessPairSharesOneSpace)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    ASSERT_NE(bufs, nullptr);
    // Both sides of the in-memory pair are one buffer. Its copy outlives the original, and the
    // fresh space's first payload is at 4.
    EXPECT_EQ(bufs->read(), bufs->write());
    std::unique_ptr<KRAVMAccessBufs> other(bufs->copy());
    bufs.reset();
    EXPECT_EQ(other->write()->allocate(1), 4);
}

// The heap state is made on the first write; a handle copied before it must
// still see what any other handle of its family writes, whichever of the two
// writes first and whichever outlives the other.
TEST(VMBufHeap, HandlesCopiedBeforeTheFirstWriteShareIt)
{
    KRAVMBufInMemory untouched;
    KRAVMSpan span;
    // An untouched handle has no heap yet: lookups give null or false, and deallocate leaves the
    // count at 0.
    EXPECT_EQ(untouched.getPoint(0), nullptr);
    EXPECT_EQ(untouched.getRecord(4), nullptr);
    EXPECT_FALSE(untouched.getSpan(0, &span));
    untouched.deallocate(4);
    EXPECT_EQ(untouched.getFreed(), 0u);

    for (bool copyWrites : {false, true}) {
        auto* first = new KRAVMBufInMemory;
        std::unique_ptr<KRAVMBuf> second(first->copy());
        // Runs once with the original writing and once with the copy writing. Each run then
        // deletes the original, so both orders of first write and survival are covered.
        KRAVMBuf* writer = copyWrites ? second.get() : static_cast<KRAVMBuf*>(first);
        int offset = writer->allocate(4);
        writer->copyIn(offset, "abc", 4);
        EXPECT_EQ(first->getPoint(offset), second->getPoint(offset)) << copyWrites;
        delete first;
        EXPECT_STREQ(static_cast<const char*>(second->getPoint(offset)), "abc") << copyWrites;
        EXPECT_EQ(second->allocate(8), 12) << copyWrites;
    }
}

// A first write and a copy of the same untouched handle race to make the
// state: both must end up on the one that won.
TEST(VMBufHeap, FirstWriteRacingACopyMakesOneState)
{
    // Repeated 200 times so that the first allocation and the copy get many chances to interleave
    // both ways.
    for (int round = 0; round < 200; ++round) {
        KRAVMBufInMemory space;
        std::unique_ptr<KRAVMBuf> copy;
        int offset = -1;
        std::thread writer([&] { offset = space.allocate(8); });
        std::thread copier([&] { copy.reset(space.copy()); });
        writer.join();
        copier.join();
        ASSERT_EQ(offset, 4);
        ASSERT_NE(copy->getPoint(offset), nullptr) << round;
        ASSERT_EQ(copy->getPoint(offset), space.getPoint(offset)) << round;
    }
}

TEST(VMBufHeap, PrivatePairWritesNeverReachWhatItReads)
{
    // Without a space to read from, no private pair is made.
    EXPECT_EQ(newPrivateAccessBufs(nullptr), nullptr);
    KRAVMBufInMemory shared;
    int stored = shared.allocate(4);
    shared.copyIn(stored, "abc", 4);
    std::unique_ptr<KRAVMAccessBufs> pair(newPrivateAccessBufs(&shared));
    ASSERT_NE(pair, nullptr);
    EXPECT_STREQ(static_cast<const char*>(pair->read()->getPoint(stored)), "abc");
    ASSERT_NE(pair->write(), pair->read());
    // The write side starts as a heap of its own with no block, so the copy's first payload is
    // again at 4.
    EXPECT_EQ(pair->write()->getPoint(0), nullptr);

    std::unique_ptr<KRAVMAccessBufs> other(pair->copy());
    pair.reset();
    int own = other->write()->allocate(16);
    EXPECT_EQ(own, 4);
    other->write()->copyIn(own, "private", 8);
    EXPECT_STREQ(static_cast<const char*>(shared.getPoint(stored)), "abc");
    // The shared space holds one 8-byte chunk. Its next payload at 12 shows that the private
    // allocation of 16 took nothing from it.
    EXPECT_EQ(shared.allocate(1), 12) << "the shared space's top did not move";
}

// A space that claims blocks of any size but backs only their first page:
// enough to reach the signed offset limit without the memory.
class ClaimingSpace : public KRAVMBufHeap {
public:
    // Frees only the single page that allocMemory backed each claimed block with.
    ~ClaimingSpace() override
    {
        for (void* page : m_pages)
            std::free(page);
    }
    // There is no copy; only the heap's offset arithmetic is exercised through this class.
    KRAVMBuf* copy() const override { return nullptr; }
    // Refuses sizes above INT32_MAX. Otherwise it backs the block with one zeroed 4096-byte page
    // and registers the full claimed size, so offsets near the limit are reachable. Nothing past a
    // block's first page may be touched.
    int allocMemory(void*, unsigned int size) override
    {
        if (size > static_cast<unsigned int>(INT32_MAX))
            return -1;
        void* page = std::calloc(1, 4096);
        m_pages.push_back(page);
        return getHeap()->addBlock(page, static_cast<int>(size));
    }
    std::vector<void*> m_pages;
};

TEST(VMBufHeap, RequestsPastTheSignedOffsetsFail)
{
    ClaimingSpace space;
    // Requests of INT32_MAX - 15 or more fail without claiming a block. INT32_MAX - 16 fits: 4 +
    // (INT32_MAX - 16) rounds to a top of INT32_MAX - 7, after which not even 8 more bytes fit.
    EXPECT_EQ(space.allocate(INT32_MAX - 15), -1);
    EXPECT_EQ(space.allocate(0xffffffffu), -1);
    EXPECT_EQ(space.getHeap()->getBlockCount(), 0);
    EXPECT_EQ(space.allocate(INT32_MAX - 16), 4);
    EXPECT_EQ(space.allocate(8), -1);
    EXPECT_EQ(space.getHeap()->top, uint32_t(INT32_MAX - 7));
}

TEST(VMBufHeap, ChunkMustEndBeforeTheLimit)
{
    ClaimingSpace space;
    // The first chunk, 4 + INT32_MAX / 2, rounds to 1073741832. A second of INT32_MAX / 2 + 8
    // would round to 1073741840 and end past INT32_MAX, so it fails with top unchanged and no
    // block claimed.
    ASSERT_EQ(space.allocate(INT32_MAX / 2), 4);
    uint32_t top = space.getHeap()->top;
    EXPECT_EQ(space.allocate(INT32_MAX / 2 + 8), -1);
    EXPECT_EQ(space.getHeap()->top, top);
    EXPECT_EQ(space.getHeap()->getBlockCount(), 1);
}

TEST(VMBufHeap, ReadersSeeKnownOffsetsWhileTheSpaceGrows)
{
    KRAVMBufInMemory buf;
    int first = buf.allocate(4);
    buf.copyIn(first, "abc", 4);
    // The release store after copyIn pairs with the reader's acquire load, so the text is visible
    // before its offset is.
    std::atomic<int> published{first};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            int known = published.load(std::memory_order_acquire);
            const char* text = static_cast<const char*>(buf.getPoint(known));
            ASSERT_NE(text, nullptr);
            ASSERT_STREQ(text, "abc");
            ASSERT_NE(buf.getRecord(first), nullptr);
        }
    });
    // Growing to 64 MiB adds many blocks while the reader keeps resolving every published offset
    // and the first record. Each must keep giving the same bytes throughout.
    while (buf.getHeap()->end < 64u * 1024 * 1024) {
        int offset = buf.allocate(65536);
        ASSERT_NE(offset, -1);
        buf.copyIn(offset, "abc", 4);
        published.store(offset, std::memory_order_release);
    }
    done = true;
    reader.join();
}

} // namespace
