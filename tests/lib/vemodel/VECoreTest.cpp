/*
 * Tests the per-VE building blocks: status predicates taken from a state and a transition, the
 * 32-byte entry and the 36-byte QoS alert as stored in and loaded from an in-memory space, and
 * VEID substitution in path templates. It also covers how KRAVECore caches its substituted paths
 * while its copies share one configuration, and the ownership flag of KRAVECoreList. Most cases
 * write a record into a space and read it back through a second object.
 */
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVECoreList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace voctest;

namespace {

TEST(VECore, StatusPredicates)
{
    // The predicate results expected for each state when it is read with transition 0.
    struct Case {
        int state;
        bool existed, running, mounted, absentIdle;
    } cases[] = {
        {0, false, false, false, true},  {1, false, false, false, true},
        {2, false, false, false, true},  {3, true, false, false, false},
        {5, true, true, true, false},    {259, true, false, false, false},
        {260, true, false, true, false}, {261, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        KRAVEStatus idle(c.state, 0);
        EXPECT_EQ(idle.isExisted(), c.existed);
        EXPECT_EQ(idle.isRunning(), c.running);
        EXPECT_EQ(idle.isMounted(), c.mounted);
        EXPECT_EQ(idle.isAbsent(), c.absentIdle);
        // A transition under way: never absent, the rest unchanged.
        KRAVEStatus moving(c.state, 2);
        EXPECT_FALSE(moving.isAbsent());
        EXPECT_EQ(moving.isExisted(), c.existed);
        EXPECT_EQ(moving.isRunning(), c.running);
    }
}

TEST(VECore, EntryIsThirtyTwoBytesStoredAndLoaded)
{
    KRAVMBufInMemory space;
    KRAVEEntry entry(101);
    int offset = space.allocate(sizeof(KRAVEEntry));
    space.copyIn(offset, &entry, sizeof entry);
    // Freshly built for key 101, the entry's configuration offset, key, state, transition and
    // alerts read back from words 0, 3, 5, 6 and 7.
    const int32_t expected[8] = {-1, 0, 0, 101, 0, 1, 0, -1};
    EXPECT_EQ(std::memcmp(space.getPoint(offset), expected, 32), 0);
    // A reader ignores the reserved word.
    static_cast<int32_t*>(space.getPoint(offset))[4] = 0x5a5a5a5a;
    KRAVEEntry loaded(*static_cast<const KRAVEEntry*>(space.getPoint(offset)));
    EXPECT_EQ(loaded.configOffset(), -1);
    EXPECT_EQ(loaded.key(), 101);
    EXPECT_EQ(loaded.state(), 1);
    EXPECT_EQ(loaded.transition(), 0);
    EXPECT_EQ(loaded.alerts(), -1);
    KRAConfigEntry config;
    config.offset = 40;
    config.mtime = 1000L;
    // setConfig carries both the offset and the modification stamp.
    loaded.setConfig(config);
    EXPECT_EQ(loaded.config().offset, 40);
    EXPECT_EQ(loaded.config().mtime, config.mtime);
    config.clear();
    EXPECT_EQ(config.offset, -1);
    EXPECT_EQ(config.mtime, KRAModTime());
}

TEST(VECore, AlertRoundTripsInThirtySixBytes)
{
    // In this vocabulary numproc belongs to the qos category; initIndexMap is run on it before any
    // QoS object is made.
    Ref<KRAVOCLocal> voc = vocabularyOf(
        vocabularyText(category("qos") + parameter("vocversion", "<data>alerts</data>") +
                       parameter("numproc", "<category>qos</category>")));
    ASSERT_EQ(KRAQOSList::initIndexMap(*voc), 0);
    KRAVMBufInMemory space;
    // A current value of -2^40 needs all 64 bits, so the round trip would reveal any truncation.
    KRAQOSAlert alert(KRAQOS("numproc", voc.get(), 10, 20, 0), 3, -(1LL << 40));
    EXPECT_EQ(alert.allocationSize(), 36u);
    int offset = alert.decode(&space);
    ASSERT_NE(offset, -1);
    uint32_t size = 0;
    space.copyOut(&size, offset - 4, 4);
    EXPECT_EQ(size, 36u);
    KRAQOSAlert loaded;
    loaded.encode(space.getRecord(offset));
    EXPECT_EQ(loaded.getType(), 3);
    EXPECT_EQ(loaded.getCurrent(), -(1LL << 40));
    EXPECT_EQ(loaded.getLimit(), 20);
    EXPECT_STREQ(loaded.getName(), "numproc");
    // A plain 24-byte QoS record is too short for an alert.
    KRAQOS plain("numproc", voc.get(), 1, 2, 0);
    KRAQOSAlert shortOne;
    shortOne.encode(space.getRecord(plain.decode(&space)));
    EXPECT_EQ(shortOne.getDefinition(), nullptr);
    // A default alert has nothing to store, so decode returns -1.
    EXPECT_EQ(KRAQOSAlert().decode(&space), -1);

    KRAOffsetArray<KRAQOSAlert> list;
    ASSERT_EQ(list.push_back(alert), 0);
    EXPECT_EQ((*list.begin()).getCurrent(), -(1LL << 40));
}

TEST(VECore, IdentifierSubstitution)
{
    // Both $VEID and ${VEID} are replaced wherever they appear, while a shorter name and the empty
    // text are left as they are.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"$VEID/$VEID", "7/7"},
        {"${VEID}", "7"},
        {"/kr/root/$VEID.${VEID}", "/kr/root/7.7"},
        {"/plain/path", "/plain/path"},
        {"$VEI", "$VEI"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        KRAVECore::veidSubstitute(7, text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(VECore, PathsAreSubstitutedOnceAndCopiesShareTheConfiguration)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    // A core made from a bare identifier has no configuration: it is incomplete, has no root and
    // has state 1.
    KRAVECore bare(7, bufs.get());
    EXPECT_FALSE(bare.isComplete());
    EXPECT_EQ(bare.getVERoot(), nullptr);
    EXPECT_EQ(bare.state, 1);
    EXPECT_EQ(bare.veid(), 7);

    KRAKRConfig node(bufs.get(), -1);
    node.setVERootVar("/kr/root/$VEID");
    node.setVEPrivateVar("/kr/private/${VEID}");
    KRAVEEntry entry(101);
    KRAVECore ve(entry, &node, bufs.get());
    EXPECT_STREQ(ve.getVERoot(), "/kr/root/101");
    EXPECT_STREQ(ve.getVEPrivate(), "/kr/private/101");
    // Computed once: a later setting does not change the cached path.
    ve.setVERootVar("/other/$VEID");
    EXPECT_STREQ(ve.getVERoot(), "/kr/root/101");

    // The copy computes its paths afresh and so sees the later setting; its status is its own,
    // while the configuration is shared, as the host name shows.
    std::unique_ptr<KRAVECore> copy(ve.copy());
    EXPECT_STREQ(copy->getVERoot(), "/other/101");
    copy->setStatus(KRAVEStatus(5, 0));
    EXPECT_TRUE(copy->isRunning());
    EXPECT_FALSE(ve.isRunning());
    ASSERT_EQ(copy->setHostname("shared"), 0);
    EXPECT_STREQ(ve.getHostname(), "shared");
}

TEST(VECore, CoreListOwnershipFlag)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAVECore kept(5, bufs.get());
    {
        // With true the list owns its cores, and a null value may be stored; keys stay sorted, so
        // 101 comes first.
        KRAVECoreList owning(true);
        owning[102] = new KRAVECore(102, bufs.get());
        owning[101] = new KRAVECore(101, bufs.get());
        owning[103] = nullptr;
        EXPECT_EQ(owning.begin()->first, 101);
        EXPECT_TRUE(owning.isOwning());
    }
    {
        // A list built with false leaves kept alive after it goes out of scope, as the veid check
        // below shows.
        KRAVECoreList borrowing(false);
        borrowing[5] = &kept;
    }
    EXPECT_EQ(kept.veid(), 5);
}

} // namespace
