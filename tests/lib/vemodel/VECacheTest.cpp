/*
 * Drives the cache in memory. MemoryWriter builds and publishes a heap space, WriterReader
 * attaches to that writer's current space, and ImageReader reads a byte copy. The tests pin the
 * 28-byte head layout and the initial image, and the rule that an update rewrites only when
 * released bytes exceed the threshold. They also check how a rewrite marks the old head and moves
 * readers, and what failed creation or publishing leaves in place. Others cover blocked first
 * attachments, reader-side changes that never reach the cache, and damaged images that must read
 * without crashing.
 */
#include "CacheTestSupport.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVECacheHeadType.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/internal/StoredBytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using kracachetest::ImageReader;
using kracachetest::MemoryWriter;
using kracachetest::WriterReader;

namespace {

// Splits bytes into 32-bit words with loadI32, dropping any tail shorter than four bytes.
std::vector<int32_t> words(const std::vector<uint8_t>& bytes)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        out.push_back(kralib_vm::loadI32(bytes.data() + i));
    return out;
}

std::vector<int> idsOfList(KRAVEList& list)
{
    std::vector<int> out;
    for (auto it = list.begin(1); it != list.end(); ++it)
        out.push_back(it.entry()->veid());
    return out;
}

// Readers follow whatever m_blocked a test leaves; each test states its own.
struct Blocked {
    // Saves the static m_blocked and restores it at scope exit, so one test's setting does not
    // reach the next.
    explicit Blocked(bool on) : saved(KRAVECache::m_blocked) { KRAVECache::m_blocked = on; }
    ~Blocked() { KRAVECache::m_blocked = saved; }
    bool saved;
};

// The head's seven words are: flags, list offset, list stamp time and counter, configuration
// offset, and configuration time and counter. obsolete() sets the flags word to 1, and setVEList
// with a default KRAModTime leaves the stamp at {0, 0}.
TEST(VECacheHead, StoredBytes)
{
    KRAVECacheHeadType head;
    head.setVEList(0x1234, KRAModTime());
    KRAConfigEntry config;
    config.offset = 0x40;
    config.mtime.time = 7;
    config.mtime.counter = 2;
    head.setConfig(config);
    head.obsolete();
    EXPECT_TRUE(head.isObsolete());
    uint8_t raw[28];
    std::memcpy(raw, &head, sizeof raw);
    EXPECT_EQ(words({raw, raw + 28}), (std::vector<int32_t>{1, 0x1234, 0, 0, 0x40, 7, 2}));

    // Assignment copies all 28 bytes. clear() then resets the flags to 0 and both offsets to -1,
    // which also drops the obsolete mark.
    KRAVECacheHeadType copy;
    copy = head;
    EXPECT_EQ(std::memcmp(&copy, &head, 28), 0);
    copy.clear();
    std::memcpy(raw, &copy, sizeof raw);
    // The list stamp was already at time 0, so assigning time 0 counts up.
    EXPECT_EQ(words({raw, raw + 28}), (std::vector<int32_t>{0, -1, 0, 1, -1, 0, 0}));
    EXPECT_FALSE(copy.isObsolete());
}

TEST(VECacheWrite, NewCacheLayout)
{
    MemoryWriter writer;
    ASSERT_EQ(writer.updateAccessBufs(), 0);
    EXPECT_EQ(writer.published, 1);
    ASSERT_NE(writer.getHead(), nullptr);
    // Size word, flags, no list, stamp {0, 1} of a zeroed head, no
    // configuration.
    EXPECT_EQ(words(writer.bytes(32)), (std::vector<int32_t>{28, 0, -1, 0, 1, -1, 0, 0}));
    // The head sits at offset 4 of the read space, right after the size word 28.
    EXPECT_EQ(static_cast<void*>(writer.getHead()), writer.getAccessBufs()->read()->getPoint(4));

    // Storing a list fills word 2 with the list offset and sets the stamp time in word 3 to 1000,
    // while word 5 stays -1.
    writer.storeList({101, 103});
    auto after = words(writer.bytes(32));
    EXPECT_NE(after[2], -1);
    EXPECT_EQ(after[3], 1000);
    EXPECT_EQ(after[5], -1);
    // Without fragmentation a later call changes nothing.
    EXPECT_EQ(writer.updateAccessBufs(), 0);
    EXPECT_EQ(writer.published, 1);
}

// An update rewrites only when released bytes exceed the threshold, and a threshold of -1 never
// rewrites. With threshold 100000, releasing 100001 rewrites and exactly 100000 does not; with
// threshold 0, one byte is enough and zero is not. isFragmented predicts the outcome, and a
// rewrite publishes a second time and moves the head.
TEST(VECacheWrite, RewritesOnlyPastTheThreshold)
{
    struct Case {
        int32_t threshold;
        unsigned released;
        bool rewrite;
    } cases[] = {{100000, 100000, false},
                 {100000, 100001, true},
                 {-1, 1000000, false},
                 {0, 1, true},
                 {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.released);
        MemoryWriter writer;
        writer.threshold = c.threshold;
        EXPECT_EQ(writer.threshold, c.threshold);
        ASSERT_EQ(writer.updateAccessBufs(), 0);
        writer.storeList({101});
        writer.release(c.released);
        EXPECT_EQ(writer.isFragmented(), c.rewrite);
        KRAVECacheHeadType* old = writer.getHead();
        ASSERT_EQ(writer.updateAccessBufs(), 0);
        EXPECT_EQ(writer.published, c.rewrite ? 2 : 1);
        EXPECT_EQ(writer.getHead() != old, c.rewrite);
    }
    EXPECT_EQ(MemoryWriter().threshold, 100000);
}

TEST(VECacheWrite, RewriteMovesReadersToTheNewSpace)
{
    Blocked blocked(false);
    MemoryWriter writer;
    ASSERT_EQ(writer.updateAccessBufs(), 0);
    writer.storeList({101, 102, 104});
    {
        // The configuration is encoded into the writer's space, and its offset and time 77 go into
        // the head, so the rewrite has a configuration to carry over.
        KRAConfigEntry node = writer.getHead()->config();
        KRAKRConfig config(writer.getAccessBufs(), -1);
        config.setLockDir("/lock");
        node.offset = config.decode(nullptr);
        node.mtime.time = 77;
        writer.getHead()->setConfig(node);
    }
    WriterReader reader(writer);
    std::unique_ptr<KRAVEList> before(reader.getVEList());
    ASSERT_TRUE(before);

    // Keep the old space alive to look at its head after the writer drops it.
    std::unique_ptr<KRAVMBuf> oldSpace(writer.getAccessBufs()->read()->copy());
    KRAVECacheHeadType* oldHead = writer.getHead();
    KRAVECacheHeadType oldCopy = *oldHead;
    // 200000 exceeds the default threshold of 100000, so the next update rewrites.
    writer.release(200000);
    ASSERT_EQ(writer.updateAccessBufs(), 0);
    // The old head and the flags word at offset 4 of the old space both carry the obsolete bit.
    // The new head keeps the old stamp and configuration time, and its heap reports nothing freed.
    EXPECT_TRUE(oldHead->isObsolete());
    EXPECT_EQ(kralib_vm::loadU32(oldSpace->getPoint(4)) & 1u, 1u);
    KRAVECacheHeadType* head = writer.getHead();
    EXPECT_FALSE(head->isObsolete());
    EXPECT_TRUE(head->stamp() == oldCopy.stamp());
    EXPECT_TRUE(head->config().mtime == oldCopy.config().mtime);
    EXPECT_EQ(dynamic_cast<KRAVMBufHeap*>(writer.getAccessBufs()->write())->getFreed(), 0u);

    // A list stored only in the new space shows that the reader moved.
    writer.storeList({105});
    // 105 exists only in the new space, so seeing it shows the same reader moved; the list's mtime
    // equals the new head's stamp.
    std::unique_ptr<KRAVEList> list(reader.getVEList());
    ASSERT_TRUE(list);
    EXPECT_EQ(idsOfList(*list), (std::vector<int>{101, 102, 104, 105}));
    EXPECT_TRUE(list->mtime == head->stamp());
    std::unique_ptr<KRAKRConfig> node(reader.getKRConfig());
    ASSERT_TRUE(node);
    EXPECT_STREQ(node->getLockDir(), "/lock");
    EXPECT_EQ(node->mtime.time, 77);
    // Entries written by storeList carry host name "host" and state 5.
    std::unique_ptr<KRAVECore> ve(reader.getVE(104));
    ASSERT_TRUE(ve);
    EXPECT_STREQ(ve->getHostname(), "host");
    EXPECT_EQ(ve->state, 5);
    // The list taken before the rewrite still reads the old space.
    EXPECT_EQ(idsOfList(*before), (std::vector<int>{101, 102, 104}));
}

TEST(VECacheWrite, FailuresKeepTheOldCache)
{
    Blocked blocked(false);
    MemoryWriter writer;
    // Failed creation returns -1, sets the error message and leaves no buffers; the next update
    // then succeeds.
    writer.failCreate = true;
    EXPECT_EQ(writer.updateAccessBufs(), -1);
    EXPECT_STREQ(getErrorMessage(), "createCacheVMBuf failed");
    EXPECT_EQ(writer.getAccessBufs(), nullptr);
    writer.failCreate = false;
    ASSERT_EQ(writer.updateAccessBufs(), 0);
    writer.storeList({101});
    WriterReader reader(writer);
    std::unique_ptr<KRAVEList> first(reader.getVEList());
    ASSERT_TRUE(first);

    KRAVECacheHeadType* head = writer.getHead();
    writer.release(100001);
    // A failed publish returns its code and keeps the current head live and not obsolete. Readers
    // keep seeing lists stored there, such as 102.
    writer.publishResult = -7;
    EXPECT_EQ(writer.updateAccessBufs(), -7);
    EXPECT_EQ(writer.getHead(), head);
    EXPECT_FALSE(head->isObsolete());
    writer.storeList({102});
    std::unique_ptr<KRAVEList> list(reader.getVEList());
    ASSERT_TRUE(list);
    EXPECT_EQ(idsOfList(*list), (std::vector<int>{101, 102}));

    // The next update tries again and succeeds.
    writer.publishResult = 0;
    EXPECT_EQ(writer.updateAccessBufs(), 0);
    EXPECT_NE(writer.getHead(), head);
    EXPECT_TRUE(head->isObsolete());
    // published counts the first publish, the one answered with -7, and this retry.
    EXPECT_EQ(writer.published, 3);
    list.reset(reader.getVEList());
    ASSERT_TRUE(list);
    EXPECT_EQ(idsOfList(*list), (std::vector<int>{101, 102}));
}

TEST(VECache, NoCacheReadsAsNull)
{
    // No update has run, so there is no cache: every reader call returns null, and even a blocked
    // reader never waits.
    Blocked blocked(true);
    MemoryWriter writer;
    WriterReader reader(writer);
    EXPECT_EQ(reader.getVEList(), nullptr);
    EXPECT_EQ(reader.getKRConfig(), nullptr);
    EXPECT_EQ(reader.getVE(101), nullptr);
    KRAVECacheHeadType head;
    EXPECT_EQ(reader.updateAccessBufs(&head), nullptr);
    EXPECT_EQ(reader.waits, 0);
}

TEST(VECache, FirstAttachmentWaitsForAListWhileBlocked)
{
    MemoryWriter writer;
    ASSERT_EQ(writer.updateAccessBufs(), 0);
    {
        // A reader that gives up at once (the client form) reads an empty
        // list.
        Blocked blocked(true);
        // With no onWait, the reader counts one wait and then returns an empty list rather than
        // null.
        WriterReader client(writer);
        std::unique_ptr<KRAVEList> list(client.getVEList());
        ASSERT_TRUE(list);
        EXPECT_EQ(list->size(), 0u);
        EXPECT_EQ(client.waits, 1);
    }
    {
        Blocked blocked(true);
        WriterReader node(writer);
        // onWait keeps waiting by returning true and stores a list during the third wait, so
        // getVEList returns 101 after exactly three waits.
        node.onWait = [&] {
            if (node.waits == 3)
                writer.storeList({101});
            return true;
        };
        std::unique_ptr<KRAVEList> list(node.getVEList());
        ASSERT_TRUE(list);
        EXPECT_EQ(idsOfList(*list), (std::vector<int>{101}));
        EXPECT_EQ(node.waits, 3);
        // Only the first attachment waits.
        writer.release(100001);
        ASSERT_EQ(writer.updateAccessBufs(), 0);
        // The rewritten head has its list cleared; waits staying at 3 shows that a later
        // attachment does not wait for it.
        writer.getHead()->setVEList(-1);
        list.reset(node.getVEList());
        ASSERT_TRUE(list);
        EXPECT_EQ(node.waits, 3);
    }
    {
        Blocked blocked(false);
        WriterReader free(writer);
        std::unique_ptr<KRAVEList> list(free.getVEList());
        ASSERT_TRUE(list);
        EXPECT_EQ(free.waits, 0);
    }
}

TEST(VECache, ReaderChangesStayPrivate)
{
    Blocked blocked(false);
    MemoryWriter writer;
    ASSERT_EQ(writer.updateAccessBufs(), 0);
    writer.storeList({101, 103});
    WriterReader reader(writer);
    EXPECT_EQ(reader.getVE(102), nullptr);
    EXPECT_EQ(reader.getVE(100), nullptr);
    EXPECT_EQ(reader.getVE(104), nullptr);

    KRAVMBufHeap* space = dynamic_cast<KRAVMBufHeap*>(writer.getAccessBufs()->read());
    uint32_t top = space->getHeap()->top;
    // Snapshot of the space up to the heap top, compared after the reader's changes.
    std::vector<uint8_t> image = writer.bytes(int(top));
    std::unique_ptr<KRAVECore> ve(reader.getVE(103));
    ASSERT_TRUE(ve);
    EXPECT_EQ(ve->veid(), 103);
    ASSERT_EQ(ve->setHostname("changed"), 0);
    EXPECT_STREQ(ve->getHostname(), "changed");
    ve->state = 1;
    std::unique_ptr<KRAVEList> list(reader.getVEList());
    ASSERT_TRUE(list);
    (*list)[150];
    // An existing entry written through the list is the list's own copy.
    KRAVEEntry* entry = (*list)[101];
    ASSERT_NE(entry, nullptr);
    entry->setState(1);
    EXPECT_EQ((*list)[101]->state(), 1);
    // Reading the list's position back gives the list's own state 1 but the stored host name.
    std::unique_ptr<KRAVECore> own(list->getVE(list->find(101).position()));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->state, 1);
    EXPECT_STREQ(own->getHostname(), "host");
    // Erasing through it releases nothing of the cache.
    uint32_t freed = space->getFreed();
    // Erasing leaves the freed count, heap top and bytes unchanged. The reader still gets 103 with
    // host "host" and 101 with state 5.
    auto erased = list->find(103);
    list->erase(erased);
    EXPECT_TRUE(list->find(103) == list->end());
    EXPECT_EQ(space->getFreed(), freed);
    EXPECT_EQ(space->getHeap()->top, top);
    EXPECT_EQ(writer.bytes(int(top)), image);
    std::unique_ptr<KRAVECore> again(reader.getVE(103));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->getHostname(), "host");
    std::unique_ptr<KRAVECore> first(reader.getVE(101));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, 5);
    if (KRAVEAccess::direct() == nullptr) {
        EXPECT_EQ(reader.saveVEConfig(103, *ve, false), -1);
    }
}

TEST(VECache, CorruptImagesReadAsAbsent)
{
    Blocked blocked(false);
    MemoryWriter writer;
    ASSERT_EQ(writer.updateAccessBufs(), 0);
    writer.storeList({101, 102, 103});
    KRAConfigEntry entry;
    // A configuration with lock directory /lock joins the image, so readAll reaches configuration,
    // list and VE data.
    KRAKRConfig stored(writer.getAccessBufs(), -1);
    stored.setLockDir("/lock");
    entry.offset = stored.decode(nullptr);
    writer.getHead()->setConfig(entry);
    auto* space = dynamic_cast<KRAVMBufHeap*>(writer.getAccessBufs()->read());
    std::vector<uint8_t> image = writer.bytes(int(space->getHeap()->top));

    // Reads every part of an image and counts non-null host names over walks with flags 0, 1, 2
    // and 4. Only the intact image's count is checked; the other images must just read without
    // crashing.
    auto readAll = [](const std::vector<uint8_t>& bytes) {
        ImageReader reader(bytes);
        std::unique_ptr<KRAKRConfig> config(reader.getKRConfig());
        if (config)
            (void)config->getLockDir();
        std::unique_ptr<KRAVEList> list(reader.getVEList());
        size_t n = 0;
        if (list) {
            for (int flags : {0, 1, 2, 4})
                for (auto it = list->begin(flags); it != list->end(); ++it)
                    if (*it != nullptr && (*it)->getHostname() != nullptr)
                        ++n;
        }
        for (int id : {101, 102, 103, -1, 0})
            delete reader.getVE(id);
        return n;
    };
    // The three walks that make cores show the host names of the three running
    // VEs.
    EXPECT_EQ(readAll(image), 9u);
    // Every 4-byte prefix of the image, from empty upward, is read.
    for (size_t cut = 0; cut < image.size(); cut += 4)
        readAll({image.begin(), image.begin() + long(cut)});
    // Each word of the image is overwritten in turn with each of these values. They include the
    // largest and smallest int32 and the image size, an offset just past its end.
    const int32_t garbage[] = {-2, 3, 5, 0x7fffffff, int32_t(0x80000000), int32_t(image.size())};
    for (size_t at = 0; at + 4 <= image.size(); at += 4) {
        for (int32_t g : garbage) {
            std::vector<uint8_t> bad = image;
            kralib_vm::storeI32(bad.data() + at, g);
            readAll(bad);
        }
    }
}

} // namespace
