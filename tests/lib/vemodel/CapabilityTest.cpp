/*
 * Tests capabilities: named flags whose names map to indexes in a per-process registry. Equality
 * and validity are checked on capabilities built from names and on records read back from an
 * in-memory buffer, then insertion into a capability list is checked. Registry numbering and
 * concurrent registration run through kratest::runInFreshProcess. There a Capability test starts
 * its CapabilityChild twin in a new process, so the registry begins empty. The child skips itself
 * when it is run in the ordinary test process.
 */
#include "lib/vemodel/KRACapabilityList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a capability the way one comes back from storage. A record of index then value is laid
// into a fresh in-memory buffer and handed to encode. The result therefore depends on which name,
// if any, the registry holds at that index.
KRACapability loadedRecord(int32_t index, int32_t value)
{
    KRAVMBufInMemory buf;
    int32_t record[] = {index, value};
    int offset = buf.allocate(sizeof record);
    buf.copyIn(offset, record, sizeof record);
    KRACapability capability;
    capability.encode(buf.getRecord(offset));
    return capability;
}

TEST(Capability, NullNameIsInvalidAndEqualsNothing)
{
    KRACapability none(nullptr, true);
    EXPECT_EQ(none.getId(), nullptr);
    EXPECT_FALSE(none.isValid());
    // A null id is never equal, not even to itself, so a default capability equals no other
    // either.
    EXPECT_FALSE(none == none);
    EXPECT_FALSE(none == KRACapability("cap-null-test", true));
    EXPECT_FALSE(KRACapability() == KRACapability());
}

TEST(Capability, SameNameEqualsWhateverTheValue)
{
    KRACapability on("cap-equal-test", true);
    KRACapability off("cap-equal-test", false);
    EXPECT_TRUE(on == off);
    EXPECT_STREQ(on.getId(), "cap-equal-test");
    EXPECT_TRUE(on.getValueBool());
    EXPECT_FALSE(off.getValueBool());
    // Eight bytes is the size of the two 32-bit fields that loadedRecord lays out.
    EXPECT_EQ(on.allocationSize(), 8u);
}

TEST(Capability, StoredRecordsLoadThroughThisProcessRegistry)
{
    KRACapability known("cap-load-test", true);
    struct Case {
        int32_t index;
        int32_t value;
        bool valid;
        bool on;
    };
    // Looking the name up registers it and gives a real index. The rows with -1 and 1 << 30 use
    // indexes this test never registers, so they must load as invalid yet still report the stored
    // value. Value 5 or 7 reads as on, -1 as off.
    int32_t index = KRACapability::getCapabilityDefinition("cap-load-test")->index;
    for (Case c : {Case{index, 5, true, true}, Case{index, -1, true, false},
                   Case{-1, 5, false, true}, Case{1 << 30, 7, false, true}}) {
        KRACapability loaded = loadedRecord(c.index, c.value);
        EXPECT_EQ(loaded.isValid(), c.valid) << c.index;
        EXPECT_EQ(loaded.getValue(), c.value);
        EXPECT_EQ(loaded.getValueBool(), c.on);
        EXPECT_EQ(loaded == known, c.valid);
    }
}

TEST(Capability, InsertKeepsOneEntryPerName)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRACapabilityList list(bufs.get());
    ASSERT_EQ(list.insert(KRACapability("cap-list-a", true)), 0);
    ASSERT_EQ(list.insert(KRACapability("cap-list-b", true)), 0);
    ASSERT_EQ(list.insert(KRACapability("cap-list-a", false)), 0);
    ASSERT_EQ(list.size(), 2u);
    // The re-inserted name now comes after cap-list-b with its new off value. A repeated insert
    // drops the old entry and adds the new one at the end.
    auto it = list.begin();
    EXPECT_STREQ(it->getId(), "cap-list-b");
    ++it;
    EXPECT_STREQ(it->getId(), "cap-list-a");
    EXPECT_FALSE(it->getValueBool());
    // find matches by name alone, so an off value still finds the on entry.
    EXPECT_TRUE(list.find(KRACapability("cap-list-b", false)) == list.begin());
}

TEST(CapabilityChild, RegistryCountsFromZero)
{
    // The numbering is only known in a process where nothing has registered yet; elsewhere the
    // test is skipped.
    if (!kratest::enteredFreshProcess())
        GTEST_SKIP();
    const KRACapabilityDefinition* first = KRACapability::getCapabilityDefinition("first");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->index, 0);
    EXPECT_EQ(KRACapability::getCapabilityDefinition("second")->index, 1);
    EXPECT_EQ(KRACapability::getCapabilityDefinition("first"), first);
    // Index 2 is empty until "third" is looked up by name on the last line, which registers it as
    // 2.
    EXPECT_EQ(KRACapability::getCapabilityDefinition(2), nullptr);
    EXPECT_STREQ(KRACapability::getCapabilityDefinition(1)->name, "second");
    EXPECT_EQ(KRACapability::getCapabilityDefinition("third")->index, 2);
}

TEST(Capability, RegistryCountsFromZero)
{
    // Zero means the child process ran its test and passed.
    EXPECT_EQ(kratest::runInFreshProcess("CapabilityChild.RegistryCountsFromZero"), 0);
}

TEST(CapabilityChild, ThreadsRegisteringTheSameNames)
{
    if (!kratest::enteredFreshProcess())
        GTEST_SKIP();
    constexpr int kThreads = 16;
    constexpr int kNames = 1000;
    std::vector<std::map<std::string, int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            std::vector<int> order(kNames);
            for (int i = 0; i < kNames; ++i)
                order[i] = i;
            // Each thread registers the same 1000 names in its own order, seeded by the thread
            // number, so threads race to be first for each name.
            std::shuffle(order.begin(), order.end(), std::mt19937(t));
            for (int i : order) {
                std::string name = "cap" + std::to_string(i);
                seen[t][name] = KRACapability::getCapabilityDefinition(name.c_str())->index;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<int> indexes;
    for (const auto& entry : seen[0])
        indexes.insert(entry.second);
    // All threads must have seen one mapping, whose indexes run from 0 to 999 with no gap or
    // duplicate, and each index must look back up to its name.
    EXPECT_EQ(indexes.size(), size_t(kNames));
    EXPECT_EQ(*indexes.begin(), 0);
    EXPECT_EQ(*indexes.rbegin(), kNames - 1);
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (const auto& entry : seen[0])
        EXPECT_STREQ(KRACapability::getCapabilityDefinition(entry.second)->name,
                     entry.first.c_str());
}

TEST(Capability, ThreadsRegisteringTheSameNames)
{
    EXPECT_EQ(kratest::runInFreshProcess("CapabilityChild.ThreadsRegisteringTheSameNames"), 0);
}

} // namespace
