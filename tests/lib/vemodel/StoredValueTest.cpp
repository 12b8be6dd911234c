/*
 * Checks how value types are laid out in a VM buffer and read back from it. Each value's decode
 * writes a record and returns its offset, or -1 when it has nothing to store. Encode over
 * getRecord rebuilds a value from that record. Golden hex images pin the byte layout, padding
 * included. Further tests cover equality operators, template and distribution texts, modification
 * stamps, and the QoS and raw lists built over in-memory access buffers. The QoS tests fill the
 * definition index map from a vocabulary before making any QoS values.
 */
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRABandwidth.h"
#include "lib/vemodel/KRACapability.h"
#include "lib/vemodel/KRAIPAddress.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAModTime.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRARawList.h"
#include "lib/vemodel/KRATemplate.h"
#include "lib/vemodel/KRAVEType.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "lib/vemodel/KRAVMString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace voctest;

// Fixed record sizes that the golden images below rely on.
static_assert(KRAVEType::kRecordSize == 8, "VE type record");
static_assert(KRAQOS::kRecordSize == 24, "QoS record");
static_assert(KRACapability::kRecordSize == 8, "capability record");
static_assert(KRAInterfaceRate::kFixedSize == 12, "interface rate fixed part");
static_assert(KRABandwidth::kFixedSize == 8, "bandwidth fixed part");

namespace {

// The payload of the record at offset as hex, the chunk's padding included;
// the requested size in front.
std::string recordImage(KRAVMBuf& buf, int offset)
{
    // The 4 bytes before the payload hold the requested size.
    uint32_t size = 0;
    buf.copyOut(&size, offset - 4, 4);
    // The chunk is the size plus its 4-byte header, rounded up to a multiple of 8, less the
    // header. Size 8 gives 19/8*8-4 = 12 payload bytes, and size 4 gives 15/8*8-4 = 4.
    uint32_t chunk = (size + 11) / 8 * 8 - 4;
    const auto* bytes = static_cast<const uint8_t*>(buf.getPoint(offset));
    std::string text = std::to_string(size) + ":";
    for (uint32_t i = 0; i < chunk; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        // A bar marks where the requested size ends and padding begins; no bar appears when the
        // size fills the whole chunk, as for the text case.
        text += (i == size ? "|" : "") + std::string(hex);
    }
    return text;
}

template <class T>
T loaded(KRAVMBuf& buf, int offset)
{
    // T's encode fills the value from the record at offset, the reverse of decode, which writes a
    // record.
    T value;
    value.encode(buf.getRecord(offset));
    return value;
}

TEST(StoredValue, GoldenImages)
{
    KRAVMBufInMemory buf;
    struct Case {
        const char* what;
        int offset;
        const char* image;
    };
    // Each decode appends a record to the same buffer and returns the offset that recordImage then
    // reads. In the pair case, a null netmask is stored as an empty text.
    Case cases[] = {
        {"text", KRAVMString("abc").decode(&buf), "4:61626300"},
        {"VE type", KRAVEType(2, 5).decode(&buf), "8:0200000005000000|00000000"},
        {"raw value", KRARawValue("ONBOOT", "yes").decode(&buf), "11:4f4e424f4f5400796573 00|00"},
        {"pair", KRAIPAddress("a", nullptr).decode(&buf), "3:610000|00"},
        {"interface rate", KRAInterfaceRate("eth0", 2, 0x0102030405LL).decode(&buf),
         "21:0504030201000000020000006574683000 00000000|00000000000000"},
        {"bandwidth", KRABandwidth("eth0", 100).decode(&buf),
         "17:64000000000000006574683000 00000000|000000"},
        {"capability", KRACapability(nullptr, true).decode(&buf), "8:ffffffff01000000|00000000"},
    };
    for (const Case& c : cases) {
        std::string expected = c.image;
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        EXPECT_EQ(recordImage(buf, c.offset), expected) << c.what;
    }
}

TEST(StoredValue, QOSRecordHoldsTheDefinitionIndex)
{
    Ref<KRAVOCLocal> voc = vocabularyOf(
        vocabularyText(category("qos") + parameter("vocversion", "<data>stored-qos</data>") +
                       parameter("numproc", "<category>qos</category>")));
    // Fills the index map from this vocabulary, so NUMPROC gets a listed definition.
    ASSERT_EQ(KRAQOSList::initIndexMap(*voc), 0);
    KRAVMBufInMemory buf;
    // A barrier of -2 and a limit above 32 bits exercise sign and width. The image shows the
    // barrier as eight little-endian bytes, fe followed by ff, and the limit as low word 2
    // followed by high word 1.
    KRAQOS listed("NUMPROC", voc.get(), -2, 0x100000002LL, 0);
    ASSERT_TRUE(listed.isValid());
    // A name the vocabulary lacks still gets a definition, but the value it makes is not valid.
    KRAQOS unlisted("nosuch", voc.get(), 1, 2, 0);
    ASSERT_NE(unlisted.getDefinition(), nullptr);
    EXPECT_FALSE(unlisted.isValid());

    int offset = listed.decode(&buf);
    // Builds the index as four little-endian bytes from its low two bytes, with the high two
    // written as zero.
    char index[9];
    std::snprintf(index, sizeof index, "%02x%02x%02x%02x",
                  listed.getDefinition()->getIndex() & 0xff,
                  (listed.getDefinition()->getIndex() >> 8) & 0xff, 0, 0);
    EXPECT_EQ(recordImage(buf, offset),
              std::string("24:feffffffffffffff0200000001000000") + index + "00000000|00000000");
    // Character 43 starts byte 20, since the prefix is 3 characters and each byte takes 2. That is
    // the first byte after the index; it reads 01 for the unlisted value, where the listed image
    // has 00.
    EXPECT_EQ(recordImage(buf, unlisted.decode(&buf)).substr(43, 2), "01");

    KRAQOS back = loaded<KRAQOS>(buf, offset);
    EXPECT_EQ(back.getBarrier(), -2);
    EXPECT_EQ(back.getLimit(), 0x100000002LL);
    EXPECT_EQ(back.getDefinition(), listed.getDefinition());
    // The name comes back in lower case from the definition, whatever case was passed in.
    EXPECT_STREQ(back.getName(), "numproc");
    EXPECT_STREQ(back.getUpperCaseName(), "NUMPROC");
    // NUMPROC had no complex child, so its complexity is 1.
    EXPECT_EQ(back.getComplexity(), 1);
    // A default-built QoS value yields no record, and decode returns -1.
    EXPECT_EQ(KRAQOS().decode(&buf), -1);
}

TEST(StoredValue, LoadedValuesPointIntoTheRecord)
{
    KRAVMBufInMemory buf;
    EXPECT_STREQ(loaded<KRAVMString>(buf, KRAVMString("abc").decode(&buf)).getText(), "abc");
    KRAVEType type = loaded<KRAVEType>(buf, KRAVEType(2, 5).decode(&buf));
    EXPECT_EQ(type.getParameter(), 5);
    // An expected parameter of -1 makes equality match on the type alone, as the int comparisons
    // below do.
    EXPECT_TRUE(type == KRAVEType(2, -1));
    EXPECT_TRUE(type == 2);
    EXPECT_TRUE(type != 3);
    EXPECT_TRUE(type.isComplex() && type.isKnown() && type.isSpecial());
    // Type 2 counts as complex and special while type 1 is neither, and a default-built type is
    // unknown.
    EXPECT_FALSE(KRAVEType(1, -1).isComplex() || KRAVEType(1, -1).isSpecial());
    EXPECT_FALSE(KRAVEType().isKnown());

    KRARawValue raw = loaded<KRARawValue>(buf, KRARawValue("ONBOOT", "yes").decode(&buf));
    EXPECT_STREQ(raw.name, "ONBOOT");
    EXPECT_STREQ(raw.value, "yes");
    EXPECT_FALSE(raw == raw);
    // A null value makes decode return -1.
    EXPECT_EQ(KRARawValue("ONBOOT", nullptr).decode(&buf), -1);

    KRAIPAddress pair = loaded<KRAIPAddress>(buf, KRAIPAddress("a", nullptr).decode(&buf));
    EXPECT_STREQ(pair.ip, "a");
    // The null netmask reads back as an empty string, so the pair is not null.
    EXPECT_STREQ(pair.netmask, "");
    EXPECT_FALSE(pair.isNull());

    KRAInterfaceRate rate =
        loaded<KRAInterfaceRate>(buf, KRAInterfaceRate("eth0", 3, -7).decode(&buf));
    // Rates compare on every field shown: the same interface and value with another second
    // argument makes them unequal.
    EXPECT_TRUE(rate == KRAInterfaceRate("eth0", 3, -7));
    EXPECT_FALSE(rate == KRAInterfaceRate("eth0", 4, -7));
    KRABandwidth bandwidth = loaded<KRABandwidth>(buf, KRABandwidth("eth1", 9).decode(&buf));
    EXPECT_TRUE(bandwidth == KRABandwidth("eth1", 9));
    EXPECT_FALSE(bandwidth == KRABandwidth("eth0", 9));
    // A null text, or a null interface name for a bandwidth, makes decode return -1.
    EXPECT_EQ(KRAVMString(nullptr).decode(&buf), -1);
    EXPECT_EQ(KRABandwidth(nullptr, 1).decode(&buf), -1);
}

TEST(StoredValue, TemplateAndDistributionTexts)
{
    struct Case {
        const char* name;
        const char* version;
        const char* templateText;
        const char* distributionText;
    };
    for (const Case& c :
         {Case{"gentoo", "7", "gentoo/7", "gentoo-7"},
          Case{"fedora-core", "4", "fedora-core/4", "fedora-core-4"},
          Case{"gentoo", "", "gentoo", "gentoo"}, Case{"gentoo", nullptr, "gentoo", "gentoo"},
          Case{nullptr, "7", "", ""}}) {
        // Template text joins name and version with a slash, and distribution text joins them with
        // a hyphen. An empty or null version leaves just the name, and a null name gives empty
        // text.
        EXPECT_EQ(KRATemplate(c.name, c.version).toString(), c.templateText);
        EXPECT_EQ(KRADistribution(c.name, c.version).toString(), c.distributionText);
    }
    EXPECT_FALSE(KRATemplate("a", "1") == KRATemplate("a", "1"));
    EXPECT_FALSE(KRADistribution("a", "1") == KRADistribution("a", "1"));
}

TEST(StoredValue, DistributionSplitsAtTheLastHyphenBeforeADigit)
{
    struct Case {
        const char* text;
        const char* name;
        const char* version;
    };
    // fromString splits at the last hyphen that is followed by a digit. fedora-core-4 splits
    // before the 4, while suse- and redhat-as have no digit after a hyphen and keep the whole text
    // as the name. -5 gives an empty name.
    for (const Case& c : {Case{"debian-3.1", "debian", "3.1"}, Case{"gentoo", "gentoo", ""},
                          Case{"suse-", "suse-", ""}, Case{"redhat-as", "redhat-as", ""},
                          Case{"-5", "", "5"}, Case{"fedora-core-4", "fedora-core", "4"}}) {
        // Both outputs start as x, so the test sees fromString overwrite each of them, even with
        // an empty string.
        std::string name = "x";
        std::string version = "x";
        EXPECT_EQ(KRADistribution::fromString(c.text, &name, &version), 0);
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
    }
}

TEST(StoredValue, IPAddressEqualityIgnoresTheNetmask)
{
    struct Case {
        const char* ipA;
        const char* maskA;
        const char* ipB;
        const char* maskB;
        bool equal;
    };
    for (const Case& c : {Case{"10.0.0.1", "255.0.0.0", "10.0.0.1", "255.255.0.0", true},
                          Case{"10.0.0.1", nullptr, "10.0.0.2", nullptr, false},
                          Case{nullptr, "x", nullptr, "y", true},
                          Case{nullptr, nullptr, "10.0.0.1", nullptr, false}}) {
        // Equality compares only the address, and is checked in both directions; two null
        // addresses are equal regardless of netmask.
        EXPECT_EQ(KRAIPAddress(c.ipA, c.maskA) == KRAIPAddress(c.ipB, c.maskB), c.equal);
        EXPECT_EQ(KRAIPAddress(c.ipB, c.maskB) == KRAIPAddress(c.ipA, c.maskA), c.equal);
    }
}

TEST(StoredValue, ModTimeChangesOnEveryAssignment)
{
    KRAModTime stamp;
    std::vector<int> counters;
    // Assigning the same time again bumps the counter, and a new time resets it to 0, so stamps
    // taken within the same second still differ.
    for (long t : {1000L, 1000L, 1000L, 1001L}) {
        stamp = t;
        counters.push_back(stamp.counter);
    }
    EXPECT_EQ(counters, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(stamp.time, 1001);
    KRAModTime fresh;
    // A fresh stamp already holds time 0, so assigning 0 counts as a repeat and gives counter 1.
    fresh = 0L;
    EXPECT_EQ(fresh.time, 0);
    EXPECT_EQ(fresh.counter, 1);
}

// Returns the item names in iteration order, with - for an item that has no name.
std::vector<std::string> names(const KRAQOSList& list)
{
    std::vector<std::string> result;
    for (auto it = list.begin(); it != list.end(); ++it)
        result.push_back(it->getName() == nullptr ? "-" : it->getName());
    return result;
}

TEST(StoredValue, QOSListReplacesByNameAndFindsListedItems)
{
    Ref<KRAVOCLocal> voc = vocabularyOf(vocabularyText(
        category("qos") + parameter("vocversion", "<data>qos-list</data>") +
        parameter("a", "<category>qos</category>") + parameter("b", "<category>qos</category>") +
        parameter("c", "<category>qos</category>") +
        parameter("numproc", "<category>qos</category>")));
    ASSERT_EQ(KRAQOSList::initIndexMap(*voc), 0);
    // The list is first built over no buffers and then assigned one over in-memory buffers.
    KRAQOSList list(nullptr);
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    list = KRAQOSList(bufs.get());
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(list.insert(KRAQOS(name, voc.get(), 1, 2, 0)), 0);
    // Inserting b again removes the old item and appends the new one, so the order becomes a, c,
    // b, and find now sees barrier 3.
    ASSERT_EQ(list.insert(KRAQOS("b", voc.get(), 3, 4, 0)), 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(list.find("B")->getBarrier(), 3);

    // Items with unlisted names are not replaced: both stay, taking the size to 5, and find never
    // returns them.
    ASSERT_EQ(list.insert(KRAQOS("unlisted", voc.get(), 1, 1, 0)), 0);
    ASSERT_EQ(list.insert(KRAQOS("unlisted", voc.get(), 2, 2, 0)), 0);
    EXPECT_EQ(list.size(), 5u);
    EXPECT_TRUE(list.find("unlisted") == list.end());
    // push_back also stores an item that find reaches through any case of a listed name.
    ASSERT_EQ(list.push_back(KRAQOS("numproc", voc.get(), 5, 6, 0)), 0);
    auto found = list.find("NUMPROC");
    ASSERT_TRUE(found != list.end());
    EXPECT_EQ(found->getLimit(), 6);
    // A default-built iterator takes its position and item from the one assigned to it.
    KRAQOSList::iterator assigned;
    assigned = found;
    EXPECT_EQ(assigned.position(), found.position());
    EXPECT_EQ(assigned->getDefinition(), found->getDefinition());
    EXPECT_EQ(assigned->getBarrier(), 5);
    const KRAQOSList& constList = list;
    EXPECT_TRUE(constList.find("numproc") != constList.end());

    Ref<KRAVOCLocal> versionless =
        vocabularyOf(vocabularyText(category("qos") + parameter("a", "<category>qos</category>")));
    // Without a version parameter, initIndexMap fails, and a value built from that vocabulary has
    // no name.
    EXPECT_EQ(KRAQOSList::initIndexMap(*versionless), -1);
    EXPECT_EQ(KRAQOS("a", versionless.get(), 1, 1, 0).getName(), nullptr);
}

TEST(StoredValue, RawListFindsTheFirstExactName)
{
    KRARawList list(nullptr);
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    list = KRARawList(bufs.get());
    ASSERT_EQ(list.insert(KRARawValue("ONBOOT", "yes")), 0);
    ASSERT_EQ(list.insert(KRARawValue("ONBOOT", "no")), 0);
    EXPECT_EQ(list.size(), 2u);
    // Raw lists keep duplicates; find returns the first match and compares names exactly, letter
    // case included.
    EXPECT_STREQ(list.find("ONBOOT")->value, "yes");
    EXPECT_TRUE(list.find("onboot") == list.end());
}

} // namespace
