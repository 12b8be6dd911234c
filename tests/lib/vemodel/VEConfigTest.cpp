/*
 * Tests how VE and node configurations store their text slots and lists through decode into a
 * chunk-based space, how a configuration reopened at a stored offset reads them back, and how a
 * changed value shadows the stored one. SplitPair gives distinct read and write spaces so a test
 * can tell where a value was placed. The helpers read a record's int slots and the size word kept
 * in the 4 bytes before each chunk. Further cases cover node fallbacks and borrowed rates, the
 * bytes deallocate frees, failing stores, handles sharing one value table, and corrupt records.
 */
#include "LimitedSpace.h"
#include "common/ErrorMessage.h"
#include "lib/vemodel/KRARawConfig.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// A pair whose read and write spaces differ, as in a cache being updated.
struct SplitPair {
    KRAVMBufInMemory read;
    KRAVMBufInMemory write;
    // The pair is built from the addresses of read and write, which are declared first so they
    // exist when it is initialized.
    KRAVMAccessBufs pair{&read, &write};
};

// copyOut takes a byte length, hence count * 4; the 30 slots of a VE record make 120 bytes.
std::vector<int> slotRecord(KRAVMBuf& buf, int offset, int count)
{
    std::vector<int> slots(size_t(count), 0);
    buf.copyOut(slots.data(), offset, uint32_t(count) * 4);
    return slots;
}

// The size word a chunk was requested with sits in the 4 bytes just before the chunk's offset.
uint32_t requestedSize(KRAVMBuf& buf, int offset)
{
    uint32_t size = 0;
    buf.copyOut(&size, offset - 4, 4);
    return size;
}

// The twelve list-valued VE slots in the order decode stores their list records; the first test
// derives each record's offset from its position here.
const std::vector<int> kVEListSlots = {5, 6, 7, 10, 11, 12, 20, 21, 25, 24, 13, 23};

TEST(VEConfig, NewConfigurationIsEmptyAndStoresTwelveListsThenTheRecord)
{
    SplitPair s;
    // Offset -1 opens a configuration with no stored record, so every getter starts unset and the
    // type takes its default.
    KRAVEConfig config(nullptr, &s.pair, -1);
    EXPECT_EQ(config.getHostname(), nullptr);
    EXPECT_EQ(config.getOnBoot(), nullptr);
    EXPECT_EQ(config.getVERootVar(), nullptr);
    EXPECT_EQ(config.getType().getType(), 1);
    EXPECT_EQ(config.getType().getParameter(), -1);
    EXPECT_EQ(config.getOSTemplate().name, nullptr);
    EXPECT_FALSE(config.isModified());
    // An empty, unchanged configuration decoded into the read space returns -1 and allocates
    // nothing there, as the block count shows.
    EXPECT_EQ(config.decode(s.pair.read()), -1);
    EXPECT_EQ(s.read.getHeap()->getBlockCount(), 0);
    // A configuration that was never stored does not compare equal even to itself.
    EXPECT_FALSE(config == config);

    // With nullptr, decode stores into the pair's write space, which is where the checks below
    // read.
    int offset = config.decode(nullptr);
    // Twelve 8-byte list records (16-byte chunks from offset 4), in the
    // binding order, then the 120-byte slot record.
    ASSERT_EQ(offset, 4 + 16 * 12);
    EXPECT_EQ(requestedSize(s.write, offset), 120u);
    std::vector<int> slots = slotRecord(s.write, offset, 30);
    for (size_t i = 0; i < kVEListSlots.size(); ++i) {
        // The first chunk starts after a 4-byte size word and each 8-byte list record takes a
        // 16-byte chunk, so list i sits at 4 + 16 * i; for i = 2 (slot 7) that is 36.
        EXPECT_EQ(slots[size_t(kVEListSlots[i])], 4 + 16 * int(i)) << "slot " << kVEListSlots[i];
        EXPECT_EQ(requestedSize(s.write, 4 + 16 * int(i)), 8u);
    }
    // Every slot not in the list table is a text value that was never set and must read -1.
    for (int slot = 0; slot < 30; ++slot) {
        if (std::find(kVEListSlots.begin(), kVEListSlots.end(), slot) == kVEListSlots.end()) {
            EXPECT_EQ(slots[size_t(slot)], -1) << "slot " << slot;
        }
    }
}

TEST(VEConfig, ChangedSlotShadowsTheStoredOneAndUntouchedOffsetsStay)
{
    SplitPair s;
    KRAVEConfig building(nullptr, &s.pair, -1);
    ASSERT_EQ(building.setHostname("old"), 0);
    ASSERT_EQ(building.setClassID("2"), 0);
    ASSERT_EQ(building.nameservers.push_back(KRAVMString("10.0.0.1")), 0);
    // Stored into the read space so the configuration opened below finds these values already
    // placed there.
    int stored = building.decode(s.pair.read());
    ASSERT_NE(stored, -1);
    std::vector<int> before = slotRecord(s.read, stored, 30);

    // Reopened at the stored offset, setHostname puts the new text in the write space, as index
    // entry 0 shows, while the class ID is still read from the stored record.
    KRAVEConfig config(nullptr, &s.pair, stored);
    EXPECT_STREQ(config.getHostname(), "old");
    ASSERT_EQ(config.setHostname("new"), 0);
    EXPECT_STREQ(config.getHostname(), "new");
    EXPECT_EQ(config.getIndexEntry(0).buf, s.pair.write());
    EXPECT_STREQ(config.getClassID(), "2");
    // Storing again rewrites only slot 0; the other 29 slot values match the first record, so
    // unchanged values are not copied.
    int again = config.decode(s.pair.read());
    ASSERT_NE(again, -1);
    std::vector<int> after = slotRecord(s.read, again, 30);
    for (int slot = 1; slot < 30; ++slot)
        EXPECT_EQ(after[size_t(slot)], before[size_t(slot)]) << "slot " << slot;
    EXPECT_NE(after[0], before[0]);
    EXPECT_STREQ(KRAVEConfig(nullptr, &s.pair, again).getHostname(), "new");
    // Not changed and already in its read space: the record is reused.
    EXPECT_EQ(KRAVEConfig(nullptr, &s.pair, again).decode(s.pair.read()), again);
}

// The 30 text accessors of the two configurations as one table.
struct TextAccessor {
    const char* name;
    // Both functions take both configurations so VE and node accessors fit in one table; each
    // lambda ignores the one it does not use.
    const char* (*get)(const KRAVEConfig& ve, const KRAKRConfig& node);
    int (*set)(KRAVEConfig& ve, KRAKRConfig& node, const char* text);
    // The slot of the owning record that must hold the value after it is set.
    int slot;
};

// The name gets a "VE " prefix, which the test uses to choose the record to check; the lambdas
// capture nothing, so they convert to the plain function pointers of TextAccessor.
#define VE_TEXT(getter, setter, slot)                                                         \
    TextAccessor                                                                              \
    {                                                                                         \
        "VE " #getter, [](const KRAVEConfig& ve, const KRAKRConfig&) { return ve.getter(); }, \
            [](KRAVEConfig& ve, KRAKRConfig&, const char* t) { return ve.setter(t); }, slot   \
    }
// The same for node accessors, with a "node " prefix.
#define NODE_TEXT(getter, setter, slot)                                                       \
    TextAccessor                                                                              \
    {                                                                                         \
        "node " #getter, [](const KRAVEConfig&, const KRAKRConfig& n) { return n.getter(); }, \
            [](KRAVEConfig&, KRAKRConfig& n, const char* t) { return n.setter(t); }, slot     \
    }

// Slot numbers follow each record's own numbering, so the same number can appear in both halves,
// as VE 3 and node 3 do.
const TextAccessor kTextAccessors[] = {
    VE_TEXT(getHostname, setHostname, 0),
    VE_TEXT(getClassID, setClassID, 1),
    VE_TEXT(getRateBound, setRateBound, 2),
    VE_TEXT(getOnBoot, setOnBoot, 3),
    VE_TEXT(getComment, setComment, 16),
    VE_TEXT(getOfflineManagement, setOfflineManagement, 17),
    VE_TEXT(getAllowReboot, setAllowReboot, 18),
    VE_TEXT(getNBHIp, setNBHIp, 19),
    VE_TEXT(getNBHEnable, setNBHEnable, 22),
    VE_TEXT(getDisabled, setDisabled, 26),
    VE_TEXT(getOriginSample, setOriginSample, 27),
    VE_TEXT(getConfigCustomized, setConfigCustomized, 28),
    VE_TEXT(getSlmMode, setSlmMode, 29),
    VE_TEXT(getVERootVar, setVERootVar, 8),
    VE_TEXT(getVEPrivateVar, setVEPrivateVar, 9),
    NODE_TEXT(getOnBoot, setOnBoot, 2),
    NODE_TEXT(getDiskQuota, setDiskQuota, 3),
    NODE_TEXT(getRemoveMigrated, setRemoveMigrated, 4),
    NODE_TEXT(getVERootVar, setVERootVar, 7),
    NODE_TEXT(getVEPrivateVar, setVEPrivateVar, 8),
    NODE_TEXT(getLockDir, setLockDir, 9),
    NODE_TEXT(getTemplateDir, setTemplateDir, 10),
    NODE_TEXT(getTrafficAccounting, setTrafficAccounting, 11),
    NODE_TEXT(getTrafficShaping, setTrafficShaping, 12),
    NODE_TEXT(getActionLogDir, setActionLogDir, 13),
    NODE_TEXT(getLogFile, setLogFile, 14),
    NODE_TEXT(getLogLevel, setLogLevel, 15),
    NODE_TEXT(getControlPanelPort, setControlPanelPort, 16),
    NODE_TEXT(getAllowReboot, setAllowReboot, 17),
    NODE_TEXT(getNBH, setNBH, 18),
    NODE_TEXT(getDefOSTemplate, setDefOSTemplate, 19),
    NODE_TEXT(getConfigFile, setConfigFile, 20),
    NODE_TEXT(getOfflineManagement, setOfflineManagement, 22),
    NODE_TEXT(getHttpProxy, setHttpProxy, 24),
};

TEST(VEConfig, TextAccessorsSetGetRefuseNullAndKeepEmptyTexts)
{
    for (const TextAccessor& a : kTextAccessors) {
        SCOPED_TRACE(a.name);
        // A fresh pair for each row keeps a value set by one row from showing up in the next.
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        KRAKRConfig node(bufs.get(), -1);
        KRAVEConfig ve(nullptr, bufs.get(), -1);
        EXPECT_EQ(a.get(ve, node), nullptr);
        ASSERT_EQ(a.set(ve, node, "value"), 0);
        EXPECT_STREQ(a.get(ve, node), "value");
        // Clearing the message first means the substring check can only match text from the
        // refused call.
        setErrorMessage("%s", "");
        EXPECT_EQ(a.set(ve, node, nullptr), -1);
        EXPECT_NE(strstr(getErrorMessage(), "a null text cannot be stored"), nullptr);
        EXPECT_STREQ(a.get(ve, node), "value");
        // The empty text is a real stored value, so the getter returns "" rather than nullptr.
        ASSERT_EQ(a.set(ve, node, ""), 0);
        ASSERT_NE(a.get(ve, node), nullptr);
        EXPECT_STREQ(a.get(ve, node), "");
        // The value lives in the slot the table names.
        const KRAVEConfigBase& record = std::string(a.name).rfind("VE ", 0) == 0
                                            ? static_cast<const KRAVEConfigBase&>(ve)
                                            : node;
        EXPECT_NE(record.getValue(a.slot), nullptr);
    }
}

// A node configuration with ONBOOT, OFFLINE_MANAGEMENT, ALLOWREBOOT,
// VE_ROOT, VE_PRIVATE, a hostname and two rates, stored in the read space.
struct NodeFixture {
    NodeFixture()
    {
        KRAKRConfig building(&s.pair, -1);
        building.setOnBoot("yes");
        building.setOfflineManagement("no");
        building.setAllowReboot("maybe");
        building.setVERootVar("/kr/root/$VEID");
        building.setVEPrivateVar("/kr/private/$VEID");
        building.rates.push_back(KRAInterfaceRate("eth0", 1, 100));
        building.rates.push_back(KRAInterfaceRate("eth1", 2, 200));
        offset = building.decode(s.pair.read());
        node.reset(new KRAKRConfig(&s.pair, offset));
    }

    // A stored VE configuration whose slots are all -1.
    int storedEmptyVE()
    {
        // 120 bytes give the 30 four-byte slots of a VE record.
        int slot = s.read.allocate(120);
        std::vector<int> none(30, -1);
        s.read.copyIn(slot, none.data(), 120);
        return slot;
    }

    SplitPair s;
    int offset = -1;
    std::unique_ptr<KRAKRConfig> node;
};

TEST(VEConfig, NodeDefaultsAndBorrowedRates)
{
    NodeFixture f;
    // Over a record whose slots are all unset, the single values fall back to the node's and the
    // rates list is taken from the node.
    KRAVEConfig ve(f.node.get(), &f.s.pair, f.storedEmptyVE());
    EXPECT_STREQ(ve.getOnBoot(), "yes");
    EXPECT_STREQ(ve.getOfflineManagement(), "no");
    EXPECT_STREQ(ve.getAllowReboot(), "maybe");
    EXPECT_STREQ(ve.getVERootVar(), "/kr/root/$VEID");
    EXPECT_STREQ(ve.getVEPrivateVar(), "/kr/private/$VEID");
    EXPECT_EQ(ve.getHostname(), nullptr);
    ASSERT_EQ(ve.rates.size(), 2u);
    EXPECT_STREQ((*ve.rates.begin()).getName(), "eth0");
    ASSERT_EQ(ve.setOnBoot("no"), 0);
    EXPECT_STREQ(ve.getOnBoot(), "no");

    // Stored while still borrowing: the slot stays unset, so the VE keeps
    // following the node's rates.
    int stored = ve.decode(f.s.pair.read());
    ASSERT_NE(stored, -1);
    // Slot 7 is the rates list, left at -1 because the VE only borrowed it.
    EXPECT_EQ(slotRecord(f.s.read, stored, 30)[7], -1);

    // Adding to a borrowed list gives the VE a list of its own holding just the new item; the node
    // keeps its two rates.
    ASSERT_EQ(ve.rates.push_back(KRAInterfaceRate("krnet0", 3, 300)), 0);
    ASSERT_EQ(ve.rates.size(), 1u);
    EXPECT_STREQ((*ve.rates.begin()).getName(), "krnet0");
    EXPECT_EQ(f.node->rates.size(), 2u);

    KRAVEConfig detached(f.node.get(), &f.s.pair, f.storedEmptyVE());
    // The copy is taken before removeKR, so it keeps the node link while the original loses both
    // the fallback values and the borrowed rates.
    std::unique_ptr<KRAVEConfig> attached(detached.copy());
    detached.removeKR();
    EXPECT_STREQ(attached->getOnBoot(), "yes");
    EXPECT_EQ(detached.getOnBoot(), nullptr);
    EXPECT_EQ(detached.getVERootVar(), nullptr);
    EXPECT_EQ(detached.rates.size(), 0u);

    // Over offset -1 the single values fall back, the rates never borrow.
    KRAVEConfig fresh(f.node.get(), &f.s.pair, -1);
    EXPECT_STREQ(fresh.getOnBoot(), "yes");
    EXPECT_EQ(fresh.rates.size(), 0u);
}

TEST(VEConfig, NodeStampAndBindingOrder)
{
    SplitPair s;
    // The stamp is taken in the constructor, so its time must fall between the two clock readings,
    // and its counter starts at 0.
    long before = static_cast<long>(std::time(nullptr));
    KRAKRConfig node(&s.pair, -1);
    long after = static_cast<long>(std::time(nullptr));
    EXPECT_GE(node.mtime.time, before);
    EXPECT_LE(node.mtime.time, after);
    EXPECT_EQ(node.mtime.counter, 0);
    // A node that was never stored does not compare equal even to itself.
    EXPECT_FALSE(node == node);

    // This is the order in which decode places the value chunks, and the expected offsets below
    // depend on it.
    const std::vector<int> values = {7, 8, 9,  2,  10, 11, 12, 13, 14, 15,
                                     4, 3, 16, 18, 17, 19, 20, 22, 24};
    for (int slot : values)
        ASSERT_EQ(node.setValue(slot, KRAVMString("abc")), 0);
    // Emptied lists are changed, so each stores a record of its own.
    node.rawKeys.clear();
    node.rates.clear();
    node.totalRates.clear();
    node.bandwidths.clear();
    node.offlineServices.clear();
    node.iptables.clear();
    int offset = node.decode(s.pair.read());
    ASSERT_NE(offset, -1);
    // A node record has 25 slots.
    std::vector<int> slots = slotRecord(s.read, offset, 25);
    // Lists of slots 1, 0, 5, 6, 21, 23 first, then the values, each text
    // of 4 bytes taking an 8-byte chunk.
    const std::vector<int> lists = {1, 0, 5, 6, 21, 23};
    for (size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ(slots[size_t(lists[i])], 4 + 16 * int(i)) << "list slot " << lists[i];
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(slots[size_t(values[i])], 4 + 16 * 6 + 8 * int(i)) << "slot " << values[i];
    // Copy construction keeps the stamp rather than taking a new one.
    KRAKRConfig copy(node);
    EXPECT_EQ(copy.mtime, node.mtime);
}

TEST(VEConfig, DeallocateCountsEveryValueAndItemOnce)
{
    KRAVMBufInMemory space;
    // Reading and writing share one space, so a single getFreed counter sees every byte released.
    KRAVMAccessBufs pair(&space, &space);
    KRAVEConfig ve(nullptr, &pair, -1);
    ve.setHostname("host");                           // 5
    ve.setType(KRAVEType(2, 101));                    // 8
    ve.setOSTemplate(KRATemplate("gentoo", "7"));     // 9
    ve.nameservers.push_back(KRAVMString("1.1.1.1")); // 8
    ve.searchDomains.push_back(KRAVMString("a.b"));   // 4
    ve.offlineServices.push_back(KRAVMString("web")); // 4
    int stored = ve.decode(nullptr);
    ASSERT_NE(stored, -1);
    KRAVEConfig view(nullptr, &pair, stored);
    uint32_t freed = space.getFreed();
    // The difference in getFreed is exactly the bytes released for what the stored record points
    // at.
    view.deallocate(nullptr, -1);
    // The values and items once each, and for OFFLINE_SERVICE also its list
    // record (12 bytes for one item).
    EXPECT_EQ(space.getFreed() - freed, 5u + 8 + 9 + 8 + 4 + 4 + 12);

    KRAKRConfig node(&pair, -1);
    node.setLockDir("/lock");                           // 6
    node.rawKeys.push_back(KRARawValue("K", "v"));      // 4
    node.bandwidths.push_back(KRABandwidth("eth0", 1)); // 17
    int nodeStored = node.decode(nullptr);
    freed = space.getFreed();
    KRAKRConfig(&pair, nodeStored).deallocate(nullptr, -1);
    // Unlike the VE's OFFLINE_SERVICE, the node's lists add no list-record bytes to the total.
    EXPECT_EQ(space.getFreed() - freed, 6u + 4 + 17);

    KRARawConfig raw(&pair, -1);
    raw.rawKeys.push_back(KRARawValue("A", "bc")); // 5
    int rawStored = raw.decode(nullptr);
    freed = space.getFreed();
    KRARawConfig(&pair, rawStored).deallocate(nullptr, -1);
    EXPECT_EQ(space.getFreed() - freed, 5u);
    // The record itself is still readable afterwards: its raw key list reports one item.
    EXPECT_EQ(KRARawConfig(&pair, rawStored).rawKeys.size(), 1u);
}

using kralibtest::LimitedSpace;

TEST(VEConfig, DecodeFailsWhenAValueCannotBeStored)
{
    KRAVMBufInMemory source;
    KRAVMAccessBufs pair(&source, &source);
    KRAVEConfig ve(nullptr, &pair, -1);
    ASSERT_EQ(ve.setHostname("host"), 0);
    // At each of these limits the target cannot hold what the record needs, and decode returns -1;
    // 14 is the first limit the test shows succeeding.
    for (int limit : {0, 5, 12, 13}) {
        SCOPED_TRACE(limit);
        LimitedSpace target(limit);
        EXPECT_EQ(ve.decode(&target), -1);
    }
    LimitedSpace enough(14);
    EXPECT_NE(ve.decode(&enough), -1);
    // setValue refuses a null string too, and the host name set earlier is kept.
    EXPECT_EQ(ve.setValue(0, KRAVMString(nullptr)), -1);
    EXPECT_STREQ(ve.getHostname(), "host");
}

TEST(VEConfig, HandlesShareTheTableThatExistedAtCopyTime)
{
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    // copy returns a handle on the same value table, so a change through either handle shows in
    // both, and the table stays valid after the first is deleted.
    auto* first = new KRAVEConfig(nullptr, bufs.get(), -1);
    ASSERT_EQ(first->setHostname("a"), 0);
    std::unique_ptr<KRAVEConfig> second(first->copy());
    ASSERT_EQ(second->setHostname("b"), 0);
    EXPECT_STREQ(first->getHostname(), "b");
    delete first;
    EXPECT_STREQ(second->getHostname(), "b");

    // Copied before any change, so no table exists yet; each handle then builds its own and their
    // host names stay apart.
    KRAVEConfig untouched(nullptr, bufs.get(), -1);
    std::unique_ptr<KRAVEConfig> later(untouched.copy());
    ASSERT_EQ(later->setHostname("own"), 0);
    EXPECT_EQ(untouched.getHostname(), nullptr);
    ASSERT_EQ(untouched.setHostname("mine"), 0);
    EXPECT_STREQ(later->getHostname(), "own");
}

TEST(VEConfig, CorruptSlotRecordsReadAsUnset)
{
    KRAVMBufInMemory space;
    KRAVMAccessBufs pair(&space, &space);
    // A chunk too short for 30 slots, and a full record pointing nowhere.
    int shortRecord = space.allocate(16);
    EXPECT_EQ(KRAVEConfig(nullptr, &pair, shortRecord).getHostname(), nullptr);
    int wild = space.allocate(120);
    std::vector<int> slots(30, 1 << 30);
    // Slot 0 points two bytes into the short chunk and every other slot far outside the space; all
    // read as unset, lists as empty and the type as its default 1.
    slots[0] = shortRecord + 2;
    space.copyIn(wild, slots.data(), 120);
    KRAVEConfig config(nullptr, &pair, wild);
    EXPECT_EQ(config.getHostname(), nullptr);
    EXPECT_EQ(config.nameservers.size(), 0u);
    EXPECT_EQ(config.getType().getType(), 1);
    // A node opened at an offset outside the space likewise reads as unset.
    EXPECT_EQ(KRAKRConfig(&pair, 1 << 30).getLockDir(), nullptr);
}

} // namespace
